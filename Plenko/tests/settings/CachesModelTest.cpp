// The storage overview over the fake core: rows before and after the first refresh, the clear
// rules, the stale line, the purge's toast or alert with the revision step, the index size of
// the file actually opened and folder sizes that never follow a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>

#include "CachesModel.h"
#include "Fmt.h"
#include "IlvoEngine.h"
#include "IlvoRunner.h"
#include "StateFixture.h"

namespace fake {
namespace {

json entry(qint64 rows, qint64 bytes, qint64 stale) {
    return {{"rows", rows}, {"bytes", bytes}, {"stale", stale}};
}

class Caches : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        state().answer = [this](const json& r) -> json {
            if (r["op"] == "cache_stats")
                return stats.is_null() ? json{{"error", "database not open"}} : json{{"ok", stats}};
            if (r["op"] == "cache_purge") {
                purges.push_back(r);
                return purgeAnswer;
            }
            return {{"error", "unknown op"}};
        };
    }

    CachesModel& make() {
        AppState& s = start();
        CachesModel::Deps deps;
        deps.core = &core();
        deps.clearPreviews = [this] { ++previewClears; };
        deps.previewFolders = {dir + QStringLiteral("/thumbs")};
        deps.indexPath = dir + QStringLiteral("/index.sqlite");
        deps.ilvo = &app.root().ilvo();
        model = std::make_unique<CachesModel>(s.indexRevision(), s.notices(), std::move(deps));
        return *model;
    }

    bool refreshed(CachesModel& m) {
        QSignalSpy done(&m, &CachesModel::refreshed);
        m.refresh();
        // A core that answers at once ends the refresh before refresh() returns; wait() would
        // then wait for another one.
        return !done.isEmpty() || done.wait(30000);
    }

    json stats = {{"vision", entry(0, 0, 0)},
                  {"media", entry(3, 4000, 1)},
                  {"ilvo", entry(1, 50, 0)},
                  {"hash", entry(2, 2000000, 0)},
                  {"embed", entry(5, 5, 5)}};
    json purgeAnswer = {{"ok", {{"removed", 1}}}};
    std::vector<json> purges;
    int previewClears = 0;
    std::unique_ptr<CachesModel> model;
};

TEST_F(Caches, RowsAppearWithTheFirstRefresh) {
    CachesModel& m = make();
    EXPECT_FALSE(m.hasStats());
    EXPECT_TRUE(m.rows().isEmpty());
    EXPECT_EQ(m.previewsDetail(), QStringLiteral("0 bytes"));
    EXPECT_EQ(m.indexText(), QStringLiteral("0 bytes"));
    EXPECT_EQ(m.modelsText(), QStringLiteral("Not installed"));

    ASSERT_TRUE(refreshed(m));
    const QVariantList rows = m.rows();
    ASSERT_EQ(rows.size(), 4);
    QStringList shown;
    for (const QVariant& r : rows)
        shown.append(
            r.toMap().value(QStringLiteral("title")).toString() + QStringLiteral(": ") +
            r.toMap().value(QStringLiteral("detail")).toString() +
            (r.toMap().value(QStringLiteral("canClear")).toBool() ? QString() : QStringLiteral(" (off)")));
    EXPECT_EQ(shown, (QStringList{"Photo analysis: 0 items · 0 bytes (off)",
                                  "Similar-photo fingerprints: 3 items · 4 KB",
                                  "Ilvo answers: 1 item · 50 bytes", "Duplicate hashes: 2 items · 2 MB"}));
    EXPECT_EQ(m.staleText(),
              QStringLiteral("1 entry for files no longer in the index"));  // embed not counted
    EXPECT_TRUE(m.canRemoveStale());

    stats["hash"] = entry(2, 2, 1);
    ASSERT_TRUE(refreshed(m));
    EXPECT_EQ(m.staleText(), QStringLiteral("2 entries for files no longer in the index"));
    stats["hash"] = entry(2, 2, 0);
    stats["media"] = entry(2, 2, 0);
    ASSERT_TRUE(refreshed(m));
    EXPECT_EQ(m.staleText(), QStringLiteral("No stale entries"));
    EXPECT_FALSE(m.canRemoveStale());

    // A failed read hides the core rows; the rest stays.
    stats = nullptr;
    ASSERT_TRUE(refreshed(m));
    EXPECT_FALSE(m.hasStats());
    EXPECT_TRUE(m.rows().isEmpty());
}

TEST_F(Caches, APurgeToastsAndMovesTheRevision) {
    CachesModel& m = make();
    ASSERT_TRUE(refreshed(m));
    const qint64 revision = app->revision();
    QSignalSpy done(&m, &CachesModel::refreshed);
    // Working shows while the purge runs, which may end before clear() returns.
    bool sawWorking = false;
    QObject::connect(&m, &CachesModel::changed, [&] { sawWorking = sawWorking || m.working(); });
    m.clear(QStringLiteral("ilvo"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.working(); }));
    EXPECT_TRUE(sawWorking);
    EXPECT_EQ(app->toastText(), QStringLiteral("Cleared 1 entry"));
    EXPECT_EQ(app->revision(), revision + 1);
    ASSERT_EQ(purges.size(), 1u);
    EXPECT_EQ(purges[0]["what"], "ilvo");
    EXPECT_EQ(purges[0]["vacuum"], true);
    EXPECT_GE(done.count(), 1);
    EXPECT_EQ(previewClears, 0);

    purgeAnswer = {{"ok", {{"removed", 12345}}}};
    m.clear(QStringLiteral("all"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.working() && purges.size() == 2; }));
    EXPECT_EQ(app->toastText(), QStringLiteral("Cleared 12,345 entries"));
    EXPECT_EQ(previewClears, 1);
}

// A failed purge was toasted as "Cleared 0 entries", as if it had worked.
TEST_F(Caches, AFailedPurgeShowsTheAlertAndStillMovesTheRevision) {
    CachesModel& m = make();
    purgeAnswer = {{"error", "database is locked"}};
    const qint64 revision = app->revision();
    m.clear(QStringLiteral("stale"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.working(); }));
    EXPECT_EQ(app->errorText(), QStringLiteral("database is locked"));
    EXPECT_FALSE(app->hasToast());
    EXPECT_EQ(app->revision(), revision + 1);
    EXPECT_TRUE(m.hasStats());  // the refresh ran
}

TEST_F(Caches, PreviewsClearWithoutTheCore) {
    CachesModel& m = make();
    m.clear(QStringLiteral("previews"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.working(); }));
    EXPECT_EQ(previewClears, 1);
    EXPECT_TRUE(purges.empty());
    EXPECT_FALSE(app->hasToast());
}

TEST_F(Caches, TheModelCountsItsHubCacheAndIsRemovedWithoutAToast) {
    CachesModel& m = make();
    IlvoRunner& ilvo = app.root().ilvo();
    ASSERT_TRUE(refreshed(m));
    EXPECT_FALSE(m.modelInstalled());
    EXPECT_EQ(m.modelsText(), QStringLiteral("Not installed"));

    // The chosen model complete in its own folder, and a hub cache of it beside.
    const QString own = ilvo.modelFolder(ilvo.chosenModel());
    for (const QString& file : IlvoEngine::files())
        TestEnv::writeFile(own + QLatin1Char('/') + file, QByteArray(3000, 'm'));
    const QString hub = IlvoRunner::hubFolder(ilvo.chosenModel());
    TestEnv::writeFile(hub + QStringLiteral("/blobs/weights"), QByteArray(200000, 'w'));
    ASSERT_EQ(ilvo.folders().value(0), supportDir + QStringLiteral("/ilvo"));
    ASSERT_TRUE(ilvo.folders().contains(hub));
    ASSERT_TRUE(refreshed(m));
    ASSERT_TRUE(m.modelInstalled());
    EXPECT_FALSE(m.modelBusy());
    const qint64 withHub = CachesModel::du(supportDir + QStringLiteral("/ilvo")) + CachesModel::du(hub);
    EXPECT_GE(CachesModel::du(hub), 200000);
    EXPECT_EQ(m.modelBytes(), withHub);
    EXPECT_EQ(m.modelsText(), Fmt::bytes(withHub));

    // Removing: both folders go, the answers and the revision stay, nothing is toasted.
    const qint64 revision = app->revision();
    QSignalSpy done(&m, &CachesModel::refreshed);
    m.removeModel();
    ASSERT_TRUE(!done.isEmpty() || done.wait(30000));
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_FALSE(QFileInfo::exists(hub));
    EXPECT_FALSE(m.modelInstalled());
    EXPECT_EQ(m.modelsText(), QStringLiteral("Not installed"));
    EXPECT_EQ(m.modelBytes(), 0);
    EXPECT_EQ(app->revision(), revision);
    EXPECT_FALSE(app->hasToast());
    EXPECT_TRUE(purges.empty());
}

TEST(CacheSizes, IndexAndFolders) {
    const QString dir = TestEnv::freshDir(QStringLiteral("sizes"));
    const QString index = dir + QStringLiteral("/p.sqlite");
    TestEnv::writeFile(index, QByteArray(1000, 'x'));
    EXPECT_EQ(CachesModel::indexSize(index), 1000);  // no -wal, no -shm
    TestEnv::writeFile(index + QStringLiteral("-wal"), QByteArray(24, 'w'));
    EXPECT_EQ(CachesModel::indexSize(index), 1024);

    // A hub cache: snapshots link to blobs, and a blob with a second name counts once.
    const QString hub = dir + QStringLiteral("/models--a--b");
    TestEnv::writeFile(hub + QStringLiteral("/blobs/1"), QByteArray(40000, 'b'));
    ASSERT_TRUE(QDir().mkpath(hub + QStringLiteral("/snapshots/main")));
    ASSERT_EQ(::symlink("../../blobs/1",
                        QFile::encodeName(hub + QStringLiteral("/snapshots/main/model.bin")).constData()),
              0);
    const qint64 one = CachesModel::du(hub + QStringLiteral("/blobs"));
    EXPECT_GE(one, 40000);
    ASSERT_EQ(::link(QFile::encodeName(hub + QStringLiteral("/blobs/1")).constData(),
                     QFile::encodeName(hub + QStringLiteral("/blobs/2")).constData()),
              0);
    EXPECT_EQ(CachesModel::du(hub + QStringLiteral("/blobs")), one);
    const qint64 all = CachesModel::du(hub);
    EXPECT_GE(all, one);
    EXPECT_LT(all, one + 40000);  // the link itself is small, its target is not counted again
    EXPECT_EQ(CachesModel::du(dir + QStringLiteral("/missing")), 0);
}

// The index reached through a link counted the log and shared memory beside the link's name,
// where there are none: SQLite keeps them beside the file's real path.
TEST(CacheSizes, AnIndexReachedThroughALinkCountsTheLogBesideTheFile) {
    const QString dir = TestEnv::freshDir(QStringLiteral("linked"));
    const QString real = dir + QStringLiteral("/real/index.sqlite");
    TestEnv::writeFile(real, QByteArray(1000, 'x'));
    TestEnv::writeFile(real + QStringLiteral("-wal"), QByteArray(24, 'w'));
    TestEnv::writeFile(real + QStringLiteral("-shm"), QByteArray(8, 's'));
    const struct {
        const char* link;
        const char* target;
        const char* opened;
    } cases[] = {
        {"/link.sqlite", "real/index.sqlite", "/link.sqlite"},
        {"/chain.sqlite", "link.sqlite", "/chain.sqlite"},
        {"/folder", "real", "/folder/index.sqlite"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.opened);
        ASSERT_EQ(::symlink(k.target, QFile::encodeName(dir + QLatin1String(k.link)).constData()), 0);
        EXPECT_EQ(CachesModel::indexSize(dir + QLatin1String(k.opened)), 1032);
    }
    // A file not made yet adds nothing, through a link or not.
    EXPECT_EQ(CachesModel::indexSize(dir + QStringLiteral("/folder/missing.sqlite")), 0);
}

}  // namespace
}  // namespace fake

// A damaged index in the support folder. The window used to show only "Could not open the
// index database" at every start (or the index opened and every page then failed "database
// disk image is malformed") until the user found the file and deleted it, with the Trash and
// shrink history in it. Now the core keeps the damaged file beside the index, recovers what it
// can, and one alert says what was kept.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <nlohmann/json.hpp>

#include "Activity.h"
#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "Overview.h"
#include "ScanStart.h"
#include "TestMain.h"
#include "TrashBatch.h"
#include "corvane.h"

namespace {

using json = nlohmann::json;

constexpr qint64 PAGE = 16384;  // the page size of a new index

json coreQuery(const json& request) {
    char* reply = cv_query(request.dump().c_str());
    json out = json::parse(reply);
    cv_free(reply);
    return out;
}

void exec(const QString& path, const char* sql, std::vector<qint64>* numbers = nullptr) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &c), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    while (sqlite3_step(st) == SQLITE_ROW)
        if (numbers) numbers->push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(c);
}

// The index the application opens, with one Trash batch and enough file rows for many pages,
// closed with its log folded into it. Returns the page numbers of the table of files.
std::vector<qint64> buildIndex(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    EXPECT_EQ(cv_open(file.constData()), 0);
    EXPECT_TRUE(
        coreQuery({{"op", "trash_record"},
                   {"batch", "b1"},
                   {"items", {{{"original", "/d/old.iso"}, {"trashed", "/T/old.iso"}, {"size", 7000}}}}})
            .contains("ok"));
    exec(path,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
         "INSERT INTO files(path, name, size, logical) SELECT '/d/files/' || printf('%08d', i) || "
         "'-with-a-longer-name.bin', 'f' || i, i, i FROM n");
    std::vector<qint64> pages;
    exec(path, "SELECT pageno FROM dbstat WHERE name = 'files' ORDER BY pageno", &pages);
    const QByteArray other = QFile::encodeName(TestEnv::root() + QStringLiteral("/other.sqlite"));
    EXPECT_EQ(cv_open(other.constData()), 0);
    exec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    return pages;
}

QString indexPath() {
    return Core::supportDir() + QStringLiteral("/index.sqlite");
}

// The index the application opens, built and then cut in half: damage that the open meets.
QString cutIndex() {
    const QString path = indexPath();
    buildIndex(path);
    QFile f(path);
    EXPECT_TRUE(f.resize(f.size() / 2));
    return path;
}

// The damaged files kept beside the index.
QStringList keptFiles() {
    return QDir(Core::supportDir())
        .entryList({QStringLiteral("index.sqlite.damaged-*")}, QDir::Files)
        .filter(QRegularExpression(QStringLiteral("^index\\.sqlite\\.damaged-[0-9-]+$")));
}

TEST(AppStateRecovery, AnIndexDamagedAtTheStartIsKeptAndOneAlertSaysWhatCameBack) {
    cutIndex();

    AppRoot root;
    AppState& state = root.state();
    ASSERT_EQ(keptFiles().size(), 1);
    ASSERT_TRUE(state.error().has_value());
    // How many rules survive depends on where the cut fell in the file, not on the recovery.
    const QString text = state.errorText();
    const QString head = QStringLiteral("The index database was damaged. It was kept as \u201c") +
                         keptFiles()[0] + QStringLiteral("\u201d in ") + Core::supportDir() +
                         QStringLiteral(
                             ". The new index keeps what could still be read: 1 Trash item, 0 shrink "
                             "records and ");
    ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
    const QRegularExpressionMatch rest =
        QRegularExpression(QStringLiteral("^([0-9]+) rules\\. A scan will rebuild the rest\\.$"))
            .match(text.mid(head.size()));
    ASSERT_TRUE(rest.hasMatch()) << text.toStdString();
    EXPECT_GT(rest.captured(1).toInt(), 0);
    const json batches = coreQuery({{"op", "trash_batches"}});
    ASSERT_EQ(batches["ok"].size(), 1u) << batches.dump();
    EXPECT_EQ(batches["ok"][0]["batch"], "b1");
}

TEST(AppStateRecovery, DamageTheOpenMissesIsFoundByTheFirstRequestThatMeetsIt) {
    const QString path = indexPath();
    const std::vector<qint64> pages = buildIndex(path);
    ASSERT_GT(pages.size(), 20u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    for (qint64 p : {pages[pages.size() / 2], pages.back()}) {
        ASSERT_TRUE(f.seek((p - 1) * PAGE + 8));
        ASSERT_EQ(f.write(QByteArray(24, '\xa5')), 24);
    }
    f.close();

    AppRoot root;
    AppState& state = root.state();
    EXPECT_FALSE(state.error().has_value()) << state.errorText().toStdString();
    EXPECT_TRUE(keptFiles().isEmpty());
    const qint64 revision = state.revision();

    // The request meets the damage, and is answered from the new index.
    const Overview overview = TestEnv::waitFor(Core::shared().query<Overview>(json{{"op", "overview"}}));
    EXPECT_EQ(overview.files, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.error().has_value(); }, 10000));
    EXPECT_TRUE(
        state.errorText().startsWith(QStringLiteral("The index database was damaged. It was kept as")))
        << state.errorText().toStdString();
    EXPECT_TRUE(state.errorText().contains(QStringLiteral("1 Trash item")))
        << state.errorText().toStdString();
    EXPECT_EQ(keptFiles().size(), 1);
    EXPECT_GT(state.revision(), revision);
}

// The recovery cannot make the new index (a folder has its work file's name): the damaged index
// stays in use, read as far as it can be, and the alert says that it could not be rebuilt and why.
TEST(AppStateRecovery, ARecoveryThatFailsKeepsTheDamagedIndexAndTheAlertSaysWhy) {
    const QString path = cutIndex();
    const QString work = path + QStringLiteral(".recovering-") + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkdir(work));

    AppRoot root;
    AppState& state = root.state();
    EXPECT_TRUE(keptFiles().isEmpty());
    ASSERT_TRUE(state.error().has_value());
    const QRegularExpressionMatch said =
        QRegularExpression(
            QStringLiteral("^The index database is damaged and could not be rebuilt \\((.+)\\)\\. "
                           "Plenko goes on with what can still be read from it, and tries again "
                           "the next time it starts\\.$"))
            .match(state.errorText());
    ASSERT_TRUE(said.hasMatch()) << state.errorText().toStdString();
    EXPECT_FALSE(said.captured(1).trimmed().isEmpty());
    const json batches = coreQuery({{"op", "trash_batches"}});
    ASSERT_EQ(batches["ok"].size(), 1u) << batches.dump();
    EXPECT_EQ(batches["ok"][0]["batch"], "b1");
    EXPECT_TRUE(QDir().rmdir(work));
}

// Another program held the index when the application found it damaged at the start: the alert
// said that Plenko tries again the next time it starts, and when the core recovered the index a
// moment later, from a plain request, nobody said so. Now the alert says that it is tried again
// in a moment, and once a later request has recovered it, the alert of the recovery follows and
// every page reads again, without a restart.
TEST(AppStateRecovery, ARecoveryPutOffWhileAnotherProgramHasTheIndexIsAnnouncedWhenItIsMade) {
    const QString path = cutIndex();
    // The other program: a request of its own holds the index's use lock until its input ends.
    QProcess holder;
    holder.start(QStringLiteral(USE_HOLDER), {QFileInfo(path).canonicalFilePath(), QStringLiteral("0")});
    ASSERT_TRUE(holder.waitForStarted()) << holder.errorString().toStdString();
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed().toStdString(), "held");

    AppRoot root;
    AppState& state = root.state();
    EXPECT_EQ(
        state.errorText().toStdString(),
        "The index database is damaged and could not be rebuilt yet (the index stayed in use by another "
        "program). Plenko goes on with what can still be read from it, and tries again by itself in a "
        "moment.");
    EXPECT_TRUE(keptFiles().isEmpty());
    const qint64 revision = state.revision();

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    ASSERT_EQ(holder.exitCode(), 0);
    // Requests that read what they can, as the pages do; one after the core's pause recovers.
    QElapsedTimer waited;
    waited.start();
    while (!state.errorText().startsWith(QStringLiteral("The index database was damaged."))) {
        ASSERT_LT(waited.elapsed(), 30000)
            << "no alert of the recovery; still: " << state.errorText().toStdString();
        const auto batches =
            TestEnv::waitFor(Core::shared().query<QList<TrashBatch>>(json{{"op", "trash_batches"}}));
        ASSERT_EQ(batches.size(), 1);
        QTest::qWait(20);
    }
    EXPECT_TRUE(
        state.errorText().startsWith(QStringLiteral("The index database was damaged. It was kept as \u201c") +
                                     keptFiles().value(0) + QStringLiteral("\u201d")))
        << state.errorText().toStdString();
    EXPECT_TRUE(state.errorText().contains(QStringLiteral("1 Trash item")))
        << state.errorText().toStdString();
    EXPECT_EQ(keptFiles().size(), 1);
    EXPECT_GT(state.revision(), revision);
    const json recorded =
        coreQuery({{"op", "trash_record"},
                   {"batch", "b2"},
                   {"items", {{{"original", "/d/new.iso"}, {"trashed", "/T/new.iso"}, {"size", 1}}}}});
    EXPECT_TRUE(recorded.contains("ok")) << recorded.dump();
}

// The words of the alert for the index at `path` whose other name is `other` (both real paths).
QString twoNamesAlert(const QString& path, const QString& other) {
    return QStringLiteral("The index database cannot be read: ") + path +
           QStringLiteral(" has 2 names (hard links); its other name is ") + other +
           QStringLiteral(
               ". The file is one, but SQLite keeps a write-ahead log and shared memory beside each name, so "
               "what is written under one name is not seen under another. Give the file one name again: copy "
               "it to a new name and move the copy over it, or remove the other name. Plenko shows nothing "
               "of "
               "the index until then.");
}

// A backup made with hard links (cp -al of the data folder into the home) gave the index a
// second name. It is not read, and the user was told so at the start; then each refusal (the
// scan, a rule, any request) gave a second alert in the core's own lowercase words. The alert at
// the start says it in the application's words, with where the other name is and what to do,
// and what fails on it afterwards says the same, so no second alert comes.
TEST(AppStateRecovery, AnIndexThatCannotBeReadIsSaidOnceAtTheStart) {
    const QString path = indexPath();
    buildIndex(path);
    const QString backup = QDir::homePath() + QStringLiteral("/Backups/2026-12-24/Plenko/index.sqlite");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(backup).path()));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()), 0);

    AppRoot root;
    AppState& state = root.state();
    const QString alert =
        twoNamesAlert(QFileInfo(path).canonicalFilePath(), QFileInfo(backup).canonicalFilePath());
    EXPECT_EQ(state.errorText(), alert);
    QStringList alerts;
    QObject::connect(&state, &AppState::errorChanged, [&] { alerts << state.errorText(); });

    // A scan, a rule and a page's read each fail on it, in the same words.
    QUuid job;
    ASSERT_TRUE(TestEnv::startScan(state, QStringList{QDir::homePath()}, &job));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 30000));
    EXPECT_EQ(state.activity()->job(job)->state, Activity::State::failed);
    EXPECT_EQ(state.activity()->job(job)->detail, alert);
    TestEnv::waitFor(state.addRule(QStringLiteral("exclude"), QStringLiteral("~/Backups"), std::nullopt));
    QString refusal;
    try {
        TestEnv::waitFor(Core::shared().query<QList<TrashBatch>>(json{{"op", "trash_batches"}}));
    } catch (const CoreError& e) {
        refusal = e.message();
    }
    EXPECT_EQ(refusal, alert);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.errorText(), alert);
    EXPECT_EQ(alerts, QStringList{}) << "another alert came after the one at the start";

    // Dismissed, nothing gives it again by itself.
    state.clearError();
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.error().has_value()) << state.errorText().toStdString();
}

}  // namespace

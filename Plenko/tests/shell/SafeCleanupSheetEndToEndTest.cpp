// The safe clean-up sheet end to end over the real core: a home with an application cache and
// two copies of one document is scanned, the sheet opened from the home page moves the ticked
// safe groups through its own confirmation, and the files are found in the Trash and in the
// trash log with the source of each group. Then the Clean Up page of the same home. And a home
// whose identical files are kept by a copy that another pile proposes; a home of music projects
// that share their samples; and copies put back that count again at once, also after a restart.
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QTest>
#include <ctime>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "Fmt.h"
#include "SafeCleanupModel.h"
#include "SavingsSummary.h"
#include "TrashBatch.h"
#include "TrashConfirmModel.h"

namespace {

using namespace QuickProbe;
using TestEnv::randomBytes;
using TestEnv::writeFile;

class SafeCleanupSheetEndToEnd : public appwindows::AppWindowTest {
  protected:
    // Scans the home and opens Home's safe clean-up sheet; its model once the list shows.
    SafeCleanupModel* scanAndOpenSheet() {
        app->state().scanRun()->start(QStringList{QDir::homePath()});
        if (!QTest::qWaitFor(
                [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000))
            return nullptr;
        return openSheet();
    }

    // Opens Home's safe clean-up sheet; its model once the list shows.
    SafeCleanupModel* openSheet() {
        sheet = window->findChild<QObject*>(QStringLiteral("safeSheet"));
        if (!sheet) return nullptr;
        // Shown again after an earlier showing closed itself.
        sheet->setProperty("shown", false);
        sheet->setProperty("shown", true);
        SafeCleanupModel* model = nullptr;
        const bool listed = QTest::qWaitFor(
            [&] {
                QQuickItem* loader = find(window, "safeSheetContent");
                QQuickItem* item = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
                model = item ? item->property("model").value<SafeCleanupModel*>() : nullptr;
                return model && model->body() == QStringLiteral("list");
            },
            10000);
        EXPECT_TRUE(listed) << "the sheet shows "
                            << (model ? model->body().toStdString() : std::string("no model"))
                            << " rather than its list";
        return listed ? model : nullptr;
    }

    // Ticks exactly the groups `ids` once each of them is safe; false when one never is.
    static bool tickOnly(SafeCleanupModel* model, const QStringList& ids) {
        const bool all = QTest::qWaitFor(
            [&] {
                QStringList shown;
                for (const CleanupPlan::Group& g : model->checked()) shown.append(g.id());
                return std::all_of(ids.begin(), ids.end(),
                                   [&](const QString& id) { return shown.contains(id); });
            },
            10000);
        for (const CleanupPlan::Group& g : model->checked())
            if (!ids.contains(g.id())) model->setChecked(g.id(), false);
        return all;
    }

    // Makes the sheet's request of the groups ticked now, once the main button shows a figure,
    // and checks that the figure is what the request frees, as its confirmation measured it.
    // The request stays pending; its freed bytes, or -1 when something failed.
    static qint64 reviewShowsWhatMoves(SafeCleanupModel* model) {
        const QString counting = QStringLiteral("Move to Trash…");
        if (!QTest::qWaitFor([&] { return model->moveText() != counting; }, 10000)) return -1;
        const QString shown = model->moveText();
        model->review();
        if (!QTest::qWaitFor([&] { return model->confirm() && model->confirm()->freed(); }, 10000)) return -1;
        const qint64 freed = model->confirm()->freed()->freedBytes();
        EXPECT_EQ(shown, QStringLiteral("Move ") + Fmt::bytes(freed) + QStringLiteral(" to Trash…"));
        // The plan may load again meanwhile (the passes after a scan move the index's
        // revision); its total is counted anew and then reads the same figure.
        const QString selected = Fmt::bytes(freed) + QStringLiteral(" selected");
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->selectedText() == selected; }, 10000))
            << model->selectedText().toStdString() << " rather than " << selected.toStdString();
        return freed;
    }

    QObject* sheet = nullptr;
};

// The bytes the file at `path` takes on its disk, as the index counts it.
qint64 allocated(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_blocks) * 512;
}

// Changed `days` ago and last opened before that; false when the times cannot be set.
bool changedDaysAgo(const QString& path, int days) {
    constexpr time_t kDay = 86400;
    const time_t now = ::time(nullptr);
    const timespec times[2] = {{now - (days + 100) * kDay, 0}, {now - days * kDay, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

TEST_F(SafeCleanupSheetEndToEnd, MovesTheTickedGroupsWithTheirSources) {
    const QString home = QDir::homePath();
    const QString cache =
        writeFile(home + QStringLiteral("/.cache/acme-viewer/blob.bin"), randomBytes(300000, 1));
    const QByteArray doc = randomBytes(250000, 2);
    const QString original = writeFile(home + QStringLiteral("/Documents/report.pdf"), doc);
    const QString copy = writeFile(home + QStringLiteral("/Documents/old/report.pdf"), doc);
    SafeCleanupModel* model = scanAndOpenSheet();
    ASSERT_NE(model, nullptr);
    // The copies and the caches are safe; anything else the core proposes stays unticked.
    ASSERT_TRUE(tickOnly(model, {QStringLiteral("copies"), QStringLiteral("tidy.caches")}));
    model->review();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->confirm() && model->confirm()->canConfirm(); }, 10000));
    model->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 10000));

    // One of the two copies went (the other stays), and the application's cache folder.
    EXPECT_TRUE(QFileInfo::exists(original) != QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(cache));
    const QString trash = home + QStringLiteral("/.local/share/Trash/files");
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/report.pdf")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/acme-viewer/blob.bin")));
    const std::optional<SavingsSummary> saved = TestEnv::waitFor(SavingsSummary::load(*app->state().core()));
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->bySource.value(QStringLiteral("duplicates")), 250000);
    EXPECT_GE(saved->bySource.value(QStringLiteral("caches")), 300000);
    EXPECT_EQ(saved->bySource.value(QStringLiteral("cleanup")), 0);

    // The Clean Up page of this home now lists what is in the Trash.
    app->state().setPage(Page::cleanup);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return find(window, "trashSection") && find(window, "trashSection")->isVisible(); }, 10000));
    save(window, QStringLiteral("CleanupView-real.png"));
}

// Home's plan moved every copy of an old disk image: the extra copy in Downloads with the
// copies ("One copy stays"), and the copy kept in ~/VMs with the installers already used; and
// both copies of a package downloaded twice, whose kept copy a flag rule proposes. Now the plan
// gives each kept copy back and the confirmation names it; a request of every copy made by hand
// says that no copy will stay before anything moves.
TEST_F(SafeCleanupSheetEndToEnd, OneCopyOfIdenticalFilesStays) {
    const QString home = QDir::homePath();
    const QByteArray image = randomBytes(1200000, 3), package = randomBytes(1100000, 4);
    const QString extraImage = writeFile(home + QStringLiteral("/Downloads/netinst.iso"), image);
    const QString keptImage = writeFile(home + QStringLiteral("/VMs/netinst.iso"), image);
    const QString keptPackage = writeFile(home + QStringLiteral("/Downloads/tool.deb"), package);
    const QString extraPackage = writeFile(home + QStringLiteral("/Downloads/tool (1).deb"), package);
    for (const QString& p : {extraImage, keptImage, keptPackage, extraPackage})
        ASSERT_TRUE(changedDaysAgo(p, 800));
    SafeCleanupModel* model = scanAndOpenSheet();
    ASSERT_NE(model, nullptr);

    // The figures promised the kept copies' bytes too: Home's "Review & Free" and the sheet's
    // total and main button, every safe group ticked, are what the plan moves without them.
    const qint64 everything = reviewShowsWhatMoves(model);
    ASSERT_GT(everything, 0);
    const QString review = QStringLiteral("Review && Free ") + Fmt::bytes(everything);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(find(window, "reviewFreeButton")) == review; }, 10000))
        << text(find(window, "reviewFreeButton")).toStdString();
    model->dismissConfirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->confirm(); }, 10000));

    // By hand: every copy of the image in one request is named before anything moves; one copy
    // alone is not.
    const auto check = [&](QList<TrashItem> items) {
        auto confirm = std::make_unique<TrashConfirmModel>(
            TrashRequest(std::move(items), QStringLiteral("manual")), *app->state().core(), nullptr);
        confirm->check();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !confirm->checking(); }, 10000));
        EXPECT_TRUE(confirm->canConfirm()) << confirm->checkError().toStdString();
        return confirm->lastCopiesText();
    };
    EXPECT_EQ(check({{extraImage, image.size()}, {keptImage, image.size()}}),
              QStringLiteral("No copy will stay: every copy of netinst.iso is in this list."));
    const QString both = check({{home + QStringLiteral("/Downloads"), 0}, {keptImage, image.size()}});
    EXPECT_TRUE(
        both ==
            QStringLiteral("No copy will stay: every copy of netinst.iso and tool.deb is in this list.") ||
        both == QStringLiteral("No copy will stay: every copy of tool.deb and netinst.iso is in this list."))
        << both.toStdString();
    EXPECT_EQ(check({{extraImage, image.size()}, {extraPackage, package.size()}}), QString());
    // The same request as the sheet shows it, in a small window.
    window->resize(1024, 700);
    app->state().setPendingTrash(
        TrashRequest({{extraImage, image.size()}, {keptImage, image.size()}}, QStringLiteral("manual")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* line = find(window, "lastCopiesText");
            return line && line->isVisible() && !line->property("text").toString().isEmpty();
        },
        10000));
    save(window, QStringLiteral("TrashConfirmSheet-lastCopies.png"));
    app->state().setPendingTrash(std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(extraImage) && QFileInfo::exists(keptImage));

    // The sheet's plan: the extra copies, the installers already used and the flagged files.
    ASSERT_TRUE(tickOnly(model, {QStringLiteral("copies"), QStringLiteral("trash/installers"),
                                 QStringLiteral("trash/flagged")}));
    const qint64 freed = reviewShowsWhatMoves(model);
    EXPECT_GT(freed, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->confirm() && model->confirm()->canConfirm(); }, 10000));
    const std::optional<TrashRequest> request = app->state().pendingTrash();
    ASSERT_TRUE(request);
    QStringList moved;
    for (const TrashItem& i : request->items) moved.append(i.path);
    EXPECT_TRUE(moved.contains(extraImage) && moved.contains(extraPackage))
        << moved.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(moved.contains(keptImage) || moved.contains(keptPackage))
        << moved.join(QLatin1Char(' ')).toStdString();
    QStringList kept = request->kept;
    kept.sort();
    EXPECT_EQ(kept, (QStringList{keptPackage, keptImage}));
    const QString text = model->confirm()->keptText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("One copy of each identical file stays: ")) &&
                text.contains(QStringLiteral("~/VMs/netinst.iso")) &&
                text.contains(QStringLiteral("~/Downloads/tool.deb")))
        << text.toStdString();
    EXPECT_EQ(model->confirm()->lastCopiesText(), QString());
    save(window, QStringLiteral("SafeCleanupSheet-kept.png"));
    model->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(extraImage));
    EXPECT_FALSE(QFileInfo::exists(extraPackage));
    EXPECT_TRUE(QFileInfo::exists(keptImage));
    EXPECT_TRUE(QFileInfo::exists(keptPackage));
}

// The extra copies of a home of music projects were chosen among every copy of a sample: one
// project's copy was kept and the click emptied the sample folders of the others, took the
// samples out of both unpacked copies of a pack, and left a project copied whole with its project
// file but without its media. A project's files stay; the pack unpacked twice loses one copy.
TEST_F(SafeCleanupSheetEndToEnd, AProjectFolderKeepsItsFiles) {
    const QString home = QDir::homePath();
    const QByteArray kick = randomBytes(400000, 5), take = randomBytes(500000, 6),
                     bounce = randomBytes(450000, 7);
    QStringList project, pack;
    for (const QString& song :
         {QStringLiteral("Ember"), QStringLiteral("Dawn"), QStringLiteral("Nightfall")}) {
        const QString at = home + QStringLiteral("/Music/Projects/") + song;
        project.append(
            writeFile(at + QLatin1Char('/') + song + QStringLiteral(".als"), randomBytes(9000, song.size())));
        project.append(writeFile(at + QStringLiteral("/Samples/Imported/Deep Kick 01.wav"), kick));
    }
    for (const QString& copy : {QStringLiteral("Golden Hour"), QStringLiteral("Golden Hour copy")}) {
        const QString at = home + QStringLiteral("/Music/Projects/") + copy;
        project.append(writeFile(at + QStringLiteral("/Golden Hour.als"), QByteArray(9000, 'g')));
        project.append(writeFile(at + QStringLiteral("/Audio Files/take.wav"), take));
        project.append(writeFile(at + QStringLiteral("/Bounces/mix.wav"), bounce));
    }
    for (const QString& folder : {QStringLiteral("Deep_House"), QStringLiteral("Deep_House (1)")})
        pack.append(writeFile(
            home + QStringLiteral("/Samples/") + folder + QStringLiteral("/Kicks/Deep Kick 01.wav"), kick));
    SafeCleanupModel* model = scanAndOpenSheet();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(tickOnly(model, {QStringLiteral("copies")}));
    const qint64 freed = reviewShowsWhatMoves(model);
    EXPECT_EQ(freed, allocated(pack[1])) << "one copy of the pack's kick, nothing of a project";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->confirm() && model->confirm()->canConfirm(); }, 10000));
    const std::optional<TrashRequest> request = app->state().pendingTrash();
    ASSERT_TRUE(request);
    QStringList moved;
    for (const TrashItem& i : request->items) moved.append(i.path);
    EXPECT_EQ(moved, QStringList{pack[1]});
    model->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 10000));
    for (const QString& p : project) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_TRUE(QFileInfo::exists(pack[0]));
    EXPECT_FALSE(QFileInfo::exists(pack[1]));
}

// After a Put Back of extra copies, Home said that a few bytes could be freed, also after a
// restart, until a scan: the copies had their rows again but not their places in the copy groups.
TEST_F(SafeCleanupSheetEndToEnd, CopiesPutBackCountAgainAtOnce) {
    const QString home = QDir::homePath();
    const QByteArray doc = randomBytes(600000, 8), photo = randomBytes(700000, 9);
    writeFile(home + QStringLiteral("/Documents/report.pdf"), doc);
    const QStringList extras = {writeFile(home + QStringLiteral("/Documents/old/report.pdf"), doc),
                                writeFile(home + QStringLiteral("/Documents/older/report.pdf"), doc),
                                writeFile(home + QStringLiteral("/Pictures/old/beach.jpg"), photo)};
    writeFile(home + QStringLiteral("/Pictures/beach.jpg"), photo);
    qint64 extraBytes = 0;
    for (const QString& p : extras) extraBytes += allocated(p);
    // Home's sheet offers the extra copies, once counted (with the rest of Home's plan, which
    // holds what the machine's housekeeping finds, unticked).
    const auto offers = [&](SafeCleanupModel* model, const QString& figure) {
        if (!model || !tickOnly(model, {QStringLiteral("copies")})) return false;
        const QString want = figure + QStringLiteral(" selected");
        const bool shown = QTest::qWaitFor([&] { return model->selectedText() == want; }, 20000);
        EXPECT_TRUE(shown) << model->selectedText().toStdString() << " rather than " << want.toStdString();
        return shown;
    };
    SafeCleanupModel* model = scanAndOpenSheet();
    ASSERT_TRUE(offers(model, Fmt::bytes(extraBytes)));
    EXPECT_EQ(reviewShowsWhatMoves(model), extraBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->confirm() && model->confirm()->canConfirm(); }, 10000));
    model->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 10000));
    for (const QString& p : extras) ASSERT_FALSE(QFileInfo::exists(p)) << p.toStdString();

    // The batch is in the trash log once the move has been recorded: the newest one.
    QList<TrashBatch> batches;
    const bool recorded = QTest::qWaitFor(
        [&] {
            nlohmann::json request = {{"op", "trash_batches"}};
            batches = TestEnv::waitFor(app->state().core()->query<QList<TrashBatch>>(std::move(request)));
            // Newest first: a process that ran other tests before has their batches too.
            return !batches.isEmpty() && batches[0].count == extras.size() && !batches[0].restored;
        },
        10000);
    ASSERT_TRUE(recorded) << batches.size() << " batches, the first of "
                          << (batches.isEmpty() ? 0 : batches[0].count);
    TestEnv::waitFor(app->state().trashActions()->undo(batches[0].batch));
    for (const QString& p : extras) ASSERT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_TRUE(offers(openSheet(), Fmt::bytes(extraBytes))) << "after the Put Back";

    app.reset();
    root.reset();
    startApp();
    EXPECT_TRUE(offers(openSheet(), Fmt::bytes(extraBytes))) << "after a restart";
}

}  // namespace

// AppState over the real core and the real Trash on the test's temporary home: a scanned tree's
// files go to $XDG_DATA_HOME/Trash with their .trashinfo and leave the index, and Undo brings
// them back byte for byte with their dates, and into the index again. On a backup disk that is
// unplugged, both say the disk isn't connected and forget nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Activity.h"
#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "DisplayPath.h"
#include "EditItem.h"
#include "FileItem.h"
#include "Fmt.h"
#include "HardLinks.h"
#include "RealApp.h"
#include "SavingsSummary.h"
#include "ShrinkEngine.h"
#include "TestMain.h"
#include "Trash.h"
#include "TrashBatch.h"
#include "TrashConfirmModel.h"
#include "VisualAnalyzer.h"

namespace {

// The names of the files the index lists directly in `folder`.
QStringList indexed(const QString& folder) {
    nlohmann::json request = {{"op", "folder"}, {"path", folder}};
    const FolderListing listing = TestEnv::waitFor(Core::shared().query<FolderListing>(std::move(request)));
    QStringList names;
    for (const FileItem& f : listing.files) names.append(f.name);
    names.sort();
    return names;
}

QList<TrashLogItem> logOf(const QString& batch) {
    nlohmann::json request = {{"op", "trash_items"}, {"batch", batch}};
    return TestEnv::waitFor(Core::shared().query<QList<TrashLogItem>>(std::move(request)));
}

TEST(AppStateRealTrash, TrashesAScannedTreeAndPutsItBack) {
    const QString tree = QDir::homePath() + QStringLiteral("/Holiday");
    const QString photo = tree + QStringLiteral("/beach.jpg");
    const QString clip = tree + QStringLiteral("/waves.mov");
    const QString kept = tree + QStringLiteral("/notes.txt");
    const QByteArray photoBytes = TestEnv::randomBytes(50000, 1);
    const QByteArray clipBytes = TestEnv::randomBytes(200000, 2);
    TestEnv::writeFile(photo, photoBytes, QDateTime::fromSecsSinceEpoch(1500000000));
    TestEnv::writeFile(clip, clipBytes, QDateTime::fromSecsSinceEpoch(1500000100));
    TestEnv::writeFile(kept, TestEnv::randomBytes(3000, 3), QDateTime::fromSecsSinceEpoch(1500000200));

    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    ASSERT_TRUE(scanAndSettle(root, QStringList{tree}));
    ASSERT_EQ(indexed(tree), (QStringList{QStringLiteral("beach.jpg"), QStringLiteral("notes.txt"),
                                          QStringLiteral("waves.mov")}));
    QTest::qWait(50);

    // To the Trash.
    const qint64 revision = state.revision();
    TestEnv::waitFor(state.trashActions()->performTrash(TrashRequest(
        {{photo, QFileInfo(photo).size()}, {clip, QFileInfo(clip).size()}}, QStringLiteral("manual"))));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_EQ(state.revision(), revision + 1);
    ASSERT_TRUE(state.toast().has_value());
    EXPECT_EQ(state.toast()->text, QStringLiteral("Moved 2 items (250 KB) to Trash"));
    ASSERT_TRUE(state.toast()->undoBatch.has_value());
    const QString batch = *state.toast()->undoBatch;

    const QString trash = FreedesktopTrash::homeTrash();
    EXPECT_EQ(trash, QDir::homePath() + QStringLiteral("/.local/share/Trash"));
    EXPECT_FALSE(QFileInfo::exists(photo));
    EXPECT_FALSE(QFileInfo::exists(clip));
    EXPECT_EQ(TestEnv::readFile(trash + QStringLiteral("/files/beach.jpg")), photoBytes);
    EXPECT_EQ(TestEnv::readFile(trash + QStringLiteral("/files/waves.mov")), clipBytes);
    QSettings info(trash + QStringLiteral("/info/beach.jpg.trashinfo"), QSettings::IniFormat);
    EXPECT_EQ(info.value(QStringLiteral("Trash Info/Path")).toString(), photo);
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/waves.mov.trashinfo")));

    EXPECT_EQ(indexed(tree), QStringList{QStringLiteral("notes.txt")});
    QList<TrashLogItem> rows = logOf(batch);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].original, photo);
    EXPECT_EQ(rows[0].trashed, std::optional<QString>(trash + QStringLiteral("/files/beach.jpg")));
    EXPECT_FALSE(rows[0].restored);

    // And back.
    TestEnv::waitFor(state.trashActions()->undo(batch));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_EQ(state.toastText(), QStringLiteral("Restored 2 items"));
    EXPECT_EQ(state.revision(), revision + 2);
    EXPECT_EQ(TestEnv::readFile(photo), photoBytes);
    EXPECT_EQ(TestEnv::readFile(clip), clipBytes);
    EXPECT_EQ(QFileInfo(photo).lastModified().toSecsSinceEpoch(), 1500000000);
    EXPECT_EQ(QFileInfo(clip).lastModified().toSecsSinceEpoch(), 1500000100);
    EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/files/beach.jpg")));
    EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/info/beach.jpg.trashinfo")));
    EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/info/waves.mov.trashinfo")));

    EXPECT_EQ(indexed(tree), (QStringList{QStringLiteral("beach.jpg"), QStringLiteral("notes.txt"),
                                          QStringLiteral("waves.mov")}));
    rows = logOf(batch);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].restored);
    EXPECT_TRUE(rows[1].restored);
}

// Trashing a folder that held a hard link of a file elsewhere reported the link's bytes as
// freed, in the toast, the trash log and the savings, though none were: the file stays under
// its other name. A folder holding every link of a file frees it once.
TEST(AppStateRealTrash, HardLinkedFilesCountOnlyTheSpaceTheyFree) {
    const QString home = QDir::homePath();
    const QString kept = home + QStringLiteral("/Linked/Keep/film.bin");
    const QString old = home + QStringLiteral("/Linked/Old");
    const QString pair = home + QStringLiteral("/Linked/Pair");
    TestEnv::writeFile(kept, TestEnv::randomBytes(400000, 7));
    TestEnv::writeFile(old + QStringLiteral("/notes.txt"), TestEnv::randomBytes(9000, 8));
    TestEnv::hardLink(kept, old + QStringLiteral("/film.bin"));
    TestEnv::writeFile(pair + QStringLiteral("/a.bin"), TestEnv::randomBytes(70000, 9));
    TestEnv::hardLink(pair + QStringLiteral("/a.bin"), pair + QStringLiteral("/b.bin"));
    const qint64 notes = TestEnv::allocatedBytes(old + QStringLiteral("/notes.txt"));
    const qint64 film = TestEnv::allocatedBytes(kept);
    const qint64 pairFile = TestEnv::allocatedBytes(pair + QStringLiteral("/a.bin"));

    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();

    // The sizes given count every link, as a folder's size summed by name would.
    TestEnv::waitFor(
        state.trashActions()->performTrash(TrashRequest({{old, 9000 + 400000}}, QStringLiteral("manual"))));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    ASSERT_TRUE(state.toast().has_value());
    EXPECT_EQ(state.toast()->text, QStringLiteral("Moved 1 item (") + Fmt::bytes(notes) +
                                       QStringLiteral(") to Trash. Hard-linked files (") + Fmt::bytes(film) +
                                       QStringLiteral(") free no space while their other links remain."));
    QList<TrashLogItem> rows = logOf(*state.toast()->undoBatch);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].size, notes);
    EXPECT_TRUE(QFileInfo::exists(kept));

    TestEnv::waitFor(
        state.trashActions()->performTrash(TrashRequest({{pair, 2 * 70000}}, QStringLiteral("manual"))));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_EQ(state.toast()->text,
              QStringLiteral("Moved 1 item (") + Fmt::bytes(pairFile) + QStringLiteral(") to Trash"));
    rows = logOf(*state.toast()->undoBatch);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].size, pairFile);

    // What History and the savings card sum.
    const std::optional<SavingsSummary> saved = TestEnv::waitFor(SavingsSummary::load(Core::shared()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->removed, notes + pairFile);
    EXPECT_EQ(saved->bySource.value(QStringLiteral("manual")), notes + pairFile);
}

// A backup disk of the test's own: a tmpfs bound onto a folder of the home, so that unplugging
// it (unbinding) leaves the empty mount point and plugging it in again brings the same files
// back. Mounting needs root; both mounts are undone in every exit path.
class BackupDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the test's own needs root";
        stash = TestEnv::freshDir(QStringLiteral("disk-stash"));
        top = QDir::homePath() + QStringLiteral("/media/PHOTOS_BACKUP");
        ASSERT_TRUE(QDir().mkpath(top));
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(stash).constData(), "tmpfs", 0, "size=8m,mode=0755"), 0)
            << std::strerror(errno);
        stashed = true;
        plug();
    }
    void TearDown() override {
        if (plugged) ::umount2(QFile::encodeName(top).constData(), MNT_DETACH);
        if (stashed) ::umount2(QFile::encodeName(stash).constData(), MNT_DETACH);
    }
    void plug() {
        ASSERT_EQ(::mount(QFile::encodeName(stash).constData(), QFile::encodeName(top).constData(), nullptr,
                          MS_BIND, nullptr),
                  0)
            << std::strerror(errno);
        plugged = true;
    }
    void unplug() {
        ASSERT_EQ(::umount2(QFile::encodeName(top).constData(), MNT_DETACH), 0) << std::strerror(errno);
        plugged = false;
    }

    QString stash, top;
    bool stashed = false, plugged = false;
};

// While the disk was unplugged, a scan walked its empty mount point and dropped its rows, a
// Trash of its item said "Nothing to move: … was already gone" and dropped them too, and Put
// Back said "It is not in a Trash folder". All three now say the disk isn't connected and
// forget nothing; with the disk back, Put Back works.
TEST_F(BackupDisk, TrashAndPutBackSayTheDiskIsNotConnectedAndForgetNothing) {
    const QString imports = top + QStringLiteral("/Imports");
    const QString first = imports + QStringLiteral("/DSC_0066.CR2");
    const QString second = imports + QStringLiteral("/DSC_0067.CR2");
    const QByteArray firstBytes = TestEnv::randomBytes(300000, 1);
    TestEnv::writeFile(first, firstBytes);
    TestEnv::writeFile(second, TestEnv::randomBytes(300000, 2));

    RealApp app;
    AppState& state = app.root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    ASSERT_TRUE(scanAndSettle(app.root, QStringList{top}));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();

    // One photo goes to the disk's own Trash while the disk is there.
    TestEnv::waitFor(state.trashActions()->performTrash(
        TrashRequest({{first, QFileInfo(first).size()}}, QStringLiteral("manual"))));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    ASSERT_TRUE(state.toast() && state.toast()->undoBatch);
    const QString batch = *state.toast()->undoBatch;
    ASSERT_EQ(indexed(imports), QStringList{QStringLiteral("DSC_0067.CR2")});

    // A scan while it is unplugged says so, and walks nothing of it.
    unplug();
    state.scanRun()->start(QStringList{top});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));
    EXPECT_EQ(state.errorText(), QStringLiteral("PHOTOS_BACKUP isn't connected"));
    EXPECT_EQ(indexed(imports), QStringList{QStringLiteral("DSC_0067.CR2")});

    state.clearError();
    TestEnv::waitFor(
        state.trashActions()->performTrash(TrashRequest({{second, 300000}}, QStringLiteral("manual"))));
    EXPECT_EQ(state.errorText(), QStringLiteral("Could not trash 1 item(s):\n") + displayPath(second) +
                                     QStringLiteral(": PHOTOS_BACKUP isn't connected"));
    EXPECT_FALSE(state.toastText().contains(QStringLiteral("gone"))) << state.toastText().toStdString();
    EXPECT_EQ(indexed(imports), QStringList{QStringLiteral("DSC_0067.CR2")});

    state.clearError();
    TestEnv::waitFor(state.trashActions()->undo(batch));
    EXPECT_EQ(state.errorText(), QStringLiteral("Could not restore:\n") + displayPath(first) +
                                     QStringLiteral(": PHOTOS_BACKUP isn't connected"));
    ASSERT_EQ(logOf(batch).size(), 1);
    EXPECT_FALSE(logOf(batch)[0].restored);

    // With the disk back, Put Back finds the photo in the disk's Trash.
    plug();
    state.clearError();
    TestEnv::waitFor(state.trashActions()->undo(batch));
    EXPECT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_EQ(state.toastText(), QStringLiteral("Restored 1 item"));
    EXPECT_EQ(TestEnv::readFile(first), firstBytes);
    EXPECT_EQ(indexed(imports),
              (QStringList{QStringLiteral("DSC_0066.CR2"), QStringLiteral("DSC_0067.CR2")}));
}

// The confirmation of a Trash of an item on the unplugged disk promised "293 KB goes to the
// Trash…" and only the move said "PHOTOS_BACKUP isn't connected". The confirmation says so
// before anything moves, with the move off; with the disk back, it is offered again.
TEST_F(BackupDisk, TheConfirmationSaysTheDiskIsNotConnectedAndOffersNoMove) {
    const QString photo = top + QStringLiteral("/Imports/DSC_0080.CR2");
    TestEnv::writeFile(photo, TestEnv::randomBytes(300000, 4));
    const QString home = TestEnv::freshDir(QStringLiteral("ConfirmHome"));
    const QString note = TestEnv::writeFile(home + QStringLiteral("/notes.txt"), QByteArray(5000, 'n'));
    RealApp app;
    AppState& state = app.root.state();
    ASSERT_TRUE(scanAndSettle(app.root, QStringList{home, top}));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();

    const auto checked = [&](TrashConfirmModel& m) {
        m.check();
        return QTest::qWaitFor([&] { return !m.checking(); }, 20000);
    };
    unplug();
    TrashConfirmModel away(TrashRequest({{photo, 300000}, {note, 5000}}, QStringLiteral("manual")),
                           Core::shared(), {});
    ASSERT_TRUE(checked(away));
    EXPECT_EQ(away.awayText(),
              QStringLiteral(
                  "PHOTOS_BACKUP isn't connected: the item on it can't go to the Trash until it is back."));
    EXPECT_FALSE(away.canConfirm());
    TrashConfirmModel homeOnly(TrashRequest({{note, 5000}}, QStringLiteral("manual")), Core::shared(), {});
    ASSERT_TRUE(checked(homeOnly));
    EXPECT_EQ(homeOnly.awayText(), QString());
    EXPECT_TRUE(homeOnly.canConfirm());

    plug();
    ASSERT_TRUE(checked(away));
    EXPECT_EQ(away.awayText(), QString());
    EXPECT_TRUE(away.canConfirm());
}

// A scan of the home beside the unplugged disk ended as a failed scan: the alert said the disk
// isn't connected and the passes after a scan did not run, for the home either. Now the home's
// scan stands: the job is done, the toast tells the disk isn't connected, no alert is raised.
TEST_F(BackupDisk, AScanBesideAnUnpluggedDiskFinishesForTheHome) {
    TestEnv::writeFile(top + QStringLiteral("/Imports/DSC_0070.CR2"), TestEnv::randomBytes(200000, 3));
    const QString home = TestEnv::freshDir(QStringLiteral("PhotoHome"));
    TestEnv::writeFile(home + QStringLiteral("/notes.txt"), QByteArray(5000, 'n'));

    RealApp app;
    AppState& state = app.root.state();
    ASSERT_TRUE(scanAndSettle(app.root, QStringList{home, top}));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();

    unplug();
    TestEnv::writeFile(home + QStringLiteral("/later.txt"), QByteArray(7000, 'l'));
    ASSERT_TRUE(scanAndSettle(app.root, QStringList{home, top}));
    EXPECT_FALSE(state.hasError()) << state.errorText().toStdString();
    // The counts are the home's (two files; the disk's photo is not counted again).
    EXPECT_TRUE(state.toastText().startsWith(QStringLiteral("Scan finished: 2 files, ")) &&
                state.toastText().endsWith(QStringLiteral(" \u00b7 PHOTOS_BACKUP isn't connected")))
        << state.toastText().toStdString();
    const QList<Activity::Job>& jobs = state.activity()->jobs();
    const auto scanJob = std::find_if(jobs.begin(), jobs.end(), [](const Activity::Job& j) {
        return j.title.startsWith(QStringLiteral("Scanning"));
    });
    ASSERT_NE(scanJob, jobs.end());
    EXPECT_EQ(scanJob->state, Activity::State::done);
    EXPECT_TRUE(scanJob->detail.endsWith(QStringLiteral("PHOTOS_BACKUP isn't connected")))
        << scanJob->detail.toStdString();
    EXPECT_EQ(indexed(home), (QStringList{QStringLiteral("later.txt"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(indexed(top + QStringLiteral("/Imports")), QStringList{QStringLiteral("DSC_0070.CR2")});
}

// Undoing a shrink whose original lay in the unplugged disk's Trash said "the original is no
// longer in the Trash". It says the disk isn't connected, moves nothing and leaves the edit to
// undo; with the disk back the undo puts the original back.
TEST_F(BackupDisk, UndoingAShrinkOnAnUnpluggedDiskSaysItIsNotConnected) {
    const QString original = top + QStringLiteral("/Exports/DSC_0080.png");
    const QString output = top + QStringLiteral("/Exports/DSC_0080.jxl");
    const QByteArray originalBytes = TestEnv::randomBytes(200000, 4);
    TestEnv::writeFile(original, originalBytes);

    RealApp app;
    AppState& state = app.root.state();
    ASSERT_TRUE(scanAndSettle(app.root, QStringList{top}));
    const Trash::Moved moved = Trash::system().moveToTrash(original);
    ASSERT_FALSE(moved.error.has_value()) << moved.error->toStdString();
    ASSERT_TRUE(moved.location.startsWith(top + QStringLiteral("/.Trash"))) << moved.location.toStdString();
    TestEnv::writeFile(output, QByteArray(5000, 's'));
    nlohmann::json record = {{"op", "edit_record"},
                             {"batch", "media-disk"},
                             {"items",
                              {{{"original", original.toStdString()},
                                {"output", output.toStdString()},
                                {"before", 200000},
                                {"after", 5000},
                                {"trashed", moved.location.toStdString()}}}}};
    TestEnv::waitFor(Core::shared().run(std::move(record)));
    auto edits = [] {
        nlohmann::json request = {{"op", "edit_items"}, {"batch", "media-disk"}};
        return TestEnv::waitFor(Core::shared().query<QList<EditItem>>(std::move(request)));
    };
    ASSERT_EQ(edits().size(), 1);

    QStringList alerts;
    ShrinkEngine::UndoLinks links;
    links.core = &Core::shared();
    links.trash = &Trash::system();
    links.activity = state.activity();
    links.alert = [&alerts](const QString& t) { alerts.append(t); };
    links.toast = [](const QString&) {};
    links.bumpRevision = [] {};
    links.displayPath = [](const QString& p) { return displayPath(p); };

    unplug();
    TestEnv::waitFor(ShrinkEngine::undo(edits(), links));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Could not undo:\n") + displayPath(original) +
                                  QStringLiteral(": PHOTOS_BACKUP isn't connected")});
    ASSERT_EQ(edits().size(), 1);
    EXPECT_FALSE(edits()[0].undone);

    plug();
    EXPECT_TRUE(QFileInfo::exists(moved.location));
    EXPECT_TRUE(QFileInfo::exists(output));
    alerts.clear();
    TestEnv::waitFor(ShrinkEngine::undo(edits(), links));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(TestEnv::readFile(original), originalBytes);
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(edits()[0].undone);
}

}  // namespace

// AppState's Trash moves and undo on real files in the test's home and the real Trash folder,
// over the fake core's small trash log: jobs, toasts, alerts, the exact "trash_record" request,
// Stop, and putting back without ever replacing anything.
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSettings>

#include "TrashFixture.h"

namespace fake {
namespace {

TrashRequest request(const QList<TrashItem>& items, const QString& source = QStringLiteral("manual"),
                     const QMap<QString, QString>& sourceOf = {}) {
    return TrashRequest(items, source, sourceOf);
}

TEST_F(TrashStateTest, ThreeFilesOneOfThemUnmovable) {
    AppState& s = start();
    const QString a = writeFile(home + QStringLiteral("/Work/a.txt"), QByteArray(1000, 'a'));
    // An item of the Trash is refused: it is there already.
    const QString stuck = writeFile(FreedesktopTrash::homeTrash() + QStringLiteral("/files/stuck.txt"), "s");
    const QString b = writeFile(home + QStringLiteral("/Work/b.txt"), QByteArray(2000, 'b'));
    const qint64 revision = s.revision();

    TestEnv::waitFor(s.trashActions()->performTrash(request({{a, 1000}, {stuck, 500}, {b, 2000}},
                                                            QStringLiteral("cleanup"),
                                                            {{b, QStringLiteral("duplicates")}})));

    ASSERT_TRUE(s.toast().has_value());
    EXPECT_EQ(s.toast()->text, QStringLiteral("Moved 2 items (3 KB) to Trash"));
    ASSERT_TRUE(s.toast()->undoBatch.has_value());
    const QString batch = *s.toast()->undoBatch;
    EXPECT_TRUE(isFilesBatch(batch)) << batch.toStdString();
    EXPECT_EQ(s.errorText(),
              QStringLiteral("Could not trash 1 item(s):\n~/.local/share/Trash/files/stuck.txt: "
                             "Already in the Trash"));
    EXPECT_TRUE(sent("reindex").empty());
    EXPECT_EQ(s.revision(), revision + 1);

    const Activity::Job& job = lastJob();
    EXPECT_EQ(job.title, QStringLiteral("Moving 3 items to Trash"));
    EXPECT_EQ(job.icon, QStringLiteral("trash"));
    EXPECT_EQ(job.state, Activity::State::failed);
    EXPECT_EQ(job.detail, QStringLiteral("2 moved \u00b7 3 KB \u00b7 1 failed"));
    EXPECT_EQ(keepAwake.reasons.back(), QStringLiteral("Plenko: Moving 3 items to Trash"));
    EXPECT_FALSE(app->activity()->keepingAwake());

    const QString files = FreedesktopTrash::homeTrash() + QStringLiteral("/files/");
    const std::vector<json> records = sent("trash_record");
    ASSERT_EQ(records.size(), 1u);
    const json expected = {{"op", "trash_record"},
                           {"batch", batch.toStdString()},
                           {"source", "cleanup"},
                           {"items",
                            {{{"original", a.toStdString()},
                              {"trashed", (files + QStringLiteral("a.txt")).toStdString()},
                              {"size", 1000},
                              {"source", "cleanup"}},
                             {{"original", b.toStdString()},
                              {"trashed", (files + QStringLiteral("b.txt")).toStdString()},
                              {"size", 2000},
                              {"source", "duplicates"}}}}};
    EXPECT_EQ(records[0], expected);
    EXPECT_EQ(readFile(files + QStringLiteral("a.txt")), QByteArray(1000, 'a'));
    QSettings info(infoFileOf(files + QStringLiteral("b.txt")), QSettings::IniFormat);
    EXPECT_EQ(info.value(QStringLiteral("Trash Info/Path")).toString(), b);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
}

// Another user's file went into this user's Trash with only "Moved 1 item" to show for it;
// the toast now says whose it was and where it is. Files of the user's own say nothing more.
TEST_F(TrashStateTest, AnotherUsersFileIsNamedInTheToast) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    AppState& s = start();
    const QString theirs =
        writeFile(home + QStringLiteral("/Shared/DSC_0122_web.jpg"), QByteArray(2000, 'j'));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 1000, 1000), 0);
    const QString mine = writeFile(home + QStringLiteral("/Shared/mine.jpg"), QByteArray(1000, 'm'));
    // A file of theirs that cannot be moved is not named: it stays theirs, where it was.
    const QString stuck = writeFile(FreedesktopTrash::homeTrash() + QStringLiteral("/files/old.jpg"), "o");
    ASSERT_EQ(::chown(QFile::encodeName(stuck).constData(), 1000, 1000), 0);

    TestEnv::waitFor(s.trashActions()->performTrash(request({{theirs, 2000}, {mine, 1000}, {stuck, 1}})));
    const QString owner = TestEnv::userName(1000);
    EXPECT_EQ(s.toastText(), QStringLiteral("Moved 2 items (3 KB) to Trash. DSC_0122_web.jpg belongs to ") +
                                 owner + QStringLiteral(": it is in your Trash now, where ") + owner +
                                 QStringLiteral(" cannot reach it."));
    s.clearError();

    const QString other = writeFile(home + QStringLiteral("/Shared/other.jpg"), QByteArray(1000, 'o'));
    TestEnv::waitFor(s.trashActions()->performTrash(request({{other, 1000}})));
    EXPECT_EQ(s.toastText(), QStringLiteral("Moved 1 item (1 KB) to Trash"));
}

TEST_F(TrashStateTest, OneItemTwelveItemsAndNone) {
    AppState& s = start();
    const QString one = writeFile(home + QStringLiteral("/One/only.txt"), QByteArray("x"));
    TestEnv::waitFor(s.trashActions()->performTrash(request({{one, 1}})));
    EXPECT_EQ(lastJob().title, QStringLiteral("Moving 1 item to Trash"));
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QStringLiteral("1 moved \u00b7 1 byte"));
    EXPECT_EQ(s.toastText(), QStringLiteral("Moved 1 item (1 byte) to Trash"));
    EXPECT_FALSE(s.hasError());

    // Progress after the first item, every fifth after it and the last.
    QList<TrashItem> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append({writeFile(home + QStringLiteral("/Twelve/f%1.txt").arg(i), QByteArray("y")), 1});
    QStringList details;
    QList<double> progress;
    QObject::connect(s.activity(), &Activity::jobsChanged, [&] {
        const Activity::Job& j = s.activity()->jobs().front();
        if (j.state == Activity::State::running && (details.isEmpty() || details.back() != j.detail)) {
            details.append(j.detail);
            progress.append(j.progress.value_or(-1));
        }
    });
    TestEnv::waitFor(s.trashActions()->performTrash(request(twelve)));
    EXPECT_EQ(details,
              (QStringList{QStringLiteral("12 bytes"), QStringLiteral("1/12 \u00b7 f0.txt"),
                           QStringLiteral("6/12 \u00b7 f5.txt"), QStringLiteral("11/12 \u00b7 f10.txt"),
                           QStringLiteral("12/12 \u00b7 f11.txt"), QStringLiteral("Updating index\u2026")}));
    EXPECT_EQ(progress.mid(1, 4), (QList<double>{1.0 / 12, 6.0 / 12, 11.0 / 12, 1.0}));
    EXPECT_EQ(progress.back(), 1.0);  // "Updating index…" keeps the progress

    // An empty request reaches no core and still counts as a change.
    const qint64 revision = s.revision();
    const size_t recorded = sent("trash_record").size();
    s.clearToast();
    TestEnv::waitFor(s.trashActions()->performTrash(request({})));
    EXPECT_EQ(lastJob().title, QStringLiteral("Moving 0 items to Trash"));
    EXPECT_EQ(lastJob().state, Activity::State::failed);
    EXPECT_EQ(lastJob().detail, QStringLiteral("Nothing moved"));
    EXPECT_EQ(sent("trash_record").size(), recorded);
    EXPECT_FALSE(s.hasToast());
    EXPECT_EQ(s.revision(), revision + 1);

    // Nothing moved because everything failed: the first failure is the detail.
    const QString stuck = writeFile(FreedesktopTrash::homeTrash() + QStringLiteral("/files/nope.txt"), "n");
    TestEnv::waitFor(s.trashActions()->performTrash(request({{stuck, 1}})));
    EXPECT_EQ(lastJob().state, Activity::State::failed);
    EXPECT_EQ(lastJob().detail, QStringLiteral("~/.local/share/Trash/files/nope.txt: Already in the Trash"));
    EXPECT_FALSE(s.hasToast());
}

// A file whose folder was moved away from outside was reported as a failure ("No such file
// or directory") and stayed in the index and the lists. What is gone already is no error: the
// index forgets it, the lists drop it and the toast says so.
TEST_F(TrashStateTest, ItemsAlreadyGoneAreForgottenNotFailed) {
    AppState& s = start();
    const QString notes = home + QStringLiteral("/Documents/Notes");
    const QString first = writeFile(notes + QStringLiteral("/note-0000.md"), "first");
    const QString second = writeFile(notes + QStringLiteral("/note-0001.md"), "second");
    const QString kept = writeFile(home + QStringLiteral("/Work/a.txt"), QByteArray(1000, 'a'));
    ASSERT_TRUE(QDir().rename(notes, home + QStringLiteral("/Notes elsewhere")));
    QStringList left;
    QObject::connect(s.trashActions(), &TrashActions::moved,
                     [&left](const QStringList& paths) { left += paths; });
    const qint64 revision = s.revision();

    TestEnv::waitFor(s.trashActions()->performTrash(request({{first, 5}, {kept, 1000}})));
    EXPECT_FALSE(s.hasError()) << s.errorText().toStdString();
    EXPECT_EQ(s.toastText(), QStringLiteral("Moved 1 item (1 KB) to Trash. 1 item was already gone"));
    ASSERT_TRUE(s.toast().has_value());
    EXPECT_TRUE(s.toast()->undoBatch.has_value());
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QStringLiteral("1 moved \u00b7 1 KB \u00b7 1 already gone"));
    ASSERT_EQ(sent("trash_record").size(), 1u);
    EXPECT_EQ(sent("trash_record")[0]["items"].size(), 1u);  // only what moved, so Undo finds it
    ASSERT_EQ(sent("reindex").size(), 1u);
    EXPECT_EQ(sent("reindex")[0], (json{{"op", "reindex"}, {"paths", {first.toStdString()}}}));
    EXPECT_EQ(left, (QStringList{kept, first}));
    EXPECT_EQ(s.revision(), revision + 1);

    // Only gone items: nothing to record, nothing failed.
    s.clearToast();
    TestEnv::waitFor(s.trashActions()->performTrash(request({{second, 6}})));
    EXPECT_FALSE(s.hasError()) << s.errorText().toStdString();
    EXPECT_EQ(s.toastText(), QStringLiteral("Nothing to move: note-0001.md was already gone"));
    EXPECT_FALSE(s.toast()->undoBatch.has_value());
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QStringLiteral("Nothing moved \u00b7 1 already gone"));
    EXPECT_EQ(sent("trash_record").size(), 1u);
    ASSERT_EQ(sent("reindex").size(), 2u);
    EXPECT_EQ(sent("reindex")[1]["paths"], json::array({second.toStdString()}));
    EXPECT_EQ(left.back(), second);
    EXPECT_EQ(s.revision(), revision + 2);
}

// The fault: when "trash_record" failed, the toast still offered Undo for a batch the log did
// not have, so Undo found nothing. The toast now comes without Undo; the alert says why.
TEST_F(TrashStateTest, AFailedRecordOffersNoUndo) {
    log.recordError = "database not open";
    AppState& s = start();
    const QString a = writeFile(home + QStringLiteral("/Rec/a.txt"), QByteArray(2000, 'a'));
    TestEnv::waitFor(s.trashActions()->performTrash(request({{a, 2000}})));
    ASSERT_TRUE(s.toast().has_value());
    EXPECT_EQ(s.toast()->text, QStringLiteral("Moved 1 item (2 KB) to Trash"));
    EXPECT_EQ(s.toast()->undoBatch, std::nullopt);
    EXPECT_EQ(s.errorText(), QStringLiteral("database not open"));
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_FALSE(QFileInfo::exists(a));  // in the Trash all the same
}

TEST_F(TrashStateTest, StopDuringTheSeventhOfTwentyRecordsSeven) {
    AppState& s = start();
    QList<TrashItem> items;
    for (int i = 0; i < 20; ++i)
        items.append({writeFile(home + QStringLiteral("/Many/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                                QByteArray(1000, char('a' + i))),
                      1000});
    trash.holdAt = 7;
    QCoro::Task<void> running = s.trashActions()->performTrash(request(items));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trash.holding.load(); }, 10000));
    const QUuid job = s.activity()->running().front().id;
    s.activity()->stop(job);
    trash.release = true;
    TestEnv::waitFor(std::move(running));

    EXPECT_EQ(s.activity()->job(job)->state, Activity::State::cancelled);
    EXPECT_EQ(s.activity()->job(job)->detail, QStringLiteral("7 moved \u00b7 7 KB"));
    EXPECT_EQ(trash.moves.load(), 7);  // the 8th was never tried
    const std::vector<json> records = sent("trash_record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["items"].size(), 7u);
    EXPECT_EQ(records[0]["items"][6]["original"], items[6].path.toStdString());
    EXPECT_FALSE(QFileInfo::exists(items[6].path));
    EXPECT_TRUE(QFileInfo::exists(items[7].path));
    EXPECT_EQ(s.toastText(), QStringLiteral("Moved 7 items (7 KB) to Trash"));
    EXPECT_TRUE(s.toast()->undoBatch.has_value());

    // Stop while the last item moves: everything is moved, the job still ends stopped.
    trash.moves = 0;
    trash.release = false;
    trash.holding = false;
    trash.holdAt = 3;
    QList<TrashItem> three = items.mid(7, 3);
    QCoro::Task<void> last = s.trashActions()->performTrash(request(three));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trash.holding.load(); }, 10000));
    const QUuid lastJobId = s.activity()->running().front().id;
    s.activity()->stop(lastJobId);
    trash.release = true;
    TestEnv::waitFor(std::move(last));
    EXPECT_EQ(s.activity()->job(lastJobId)->state, Activity::State::cancelled);
    EXPECT_EQ(s.activity()->job(lastJobId)->detail, QStringLiteral("3 moved \u00b7 3 KB"));
    EXPECT_EQ(sent("trash_record").back()["items"].size(), 3u);
}

TEST_F(TrashStateTest, UndoRecreatesTheFolderAndASecondUndoFindsNothing) {
    AppState& s = start();
    const QString dir = home + QStringLiteral("/Albums/2019");
    const QString x = writeFile(dir + QStringLiteral("/x.jpg"), QByteArray(3000, 'x'));
    const QString y = writeFile(dir + QStringLiteral("/y.jpg"), QByteArray(4000, 'y'));
    for (const QString& f : {x, y}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::fromSecsSinceEpoch(1560000000), QFileDevice::FileModificationTime));
    }
    TestEnv::waitFor(s.trashActions()->performTrash(request({{x, 3000}, {y, 4000}})));
    const QString batch = *s.toast()->undoBatch;
    const QString trashedX =
        QString::fromStdString(sent("trash_record")[0]["items"][0]["trashed"].get<std::string>());
    ASSERT_TRUE(QDir(home + QStringLiteral("/Albums")).removeRecursively());

    const qint64 revision = s.revision();
    TestEnv::waitFor(s.trashActions()->undo(batch));
    EXPECT_EQ(readFile(x), QByteArray(3000, 'x'));
    EXPECT_EQ(readFile(y), QByteArray(4000, 'y'));
    EXPECT_EQ(QFileInfo(x).lastModified().toSecsSinceEpoch(), 1560000000);
    EXPECT_FALSE(QFileInfo::exists(trashedX));
    EXPECT_FALSE(QFileInfo::exists(infoFileOf(trashedX)));
    EXPECT_EQ(s.toast(), std::optional<Toast>(Toast(QStringLiteral("Restored 2 items"))));
    EXPECT_FALSE(s.hasError());
    EXPECT_EQ(s.revision(), revision + 1);
    const Activity::Job& job = lastJob();
    EXPECT_EQ(job.title, QStringLiteral("Putting back from Trash"));
    EXPECT_EQ(job.icon, QStringLiteral("arrow.uturn.backward"));
    EXPECT_EQ(job.state, Activity::State::done);
    EXPECT_EQ(job.detail, QStringLiteral("Restored 2 items"));
    const std::vector<json> marked = sent("trash_restored");
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0], (json{{"op", "trash_restored"}, {"ids", {1, 2}}}));
    EXPECT_EQ(sent("trash_items")[0], (json{{"op", "trash_items"}, {"batch", batch.toStdString()}}));

    TestEnv::waitFor(s.trashActions()->undo(batch));
    EXPECT_EQ(s.toastText(), QStringLiteral("Restored 0 items"));
    EXPECT_EQ(sent("trash_restored").size(), 1u);  // nothing to mark the second time
    EXPECT_FALSE(s.hasError());
    EXPECT_EQ(readFile(x), QByteArray(3000, 'x'));
}

// The fault: on Linux a plain rename back from the Trash silently replaced a file made since at
// the original path. That row must fail and its item stay in the Trash.
TEST_F(TrashStateTest, UndoNeverReplacesAFileMadeSince) {
    AppState& s = start();
    const QString notes = writeFile(home + QStringLiteral("/Notes/notes.txt"), QByteArray("old notes"));
    const QString todo = writeFile(home + QStringLiteral("/Notes/todo.txt"), QByteArray("old todo"));
    TestEnv::waitFor(s.trashActions()->performTrash(request({{notes, 9}, {todo, 8}})));
    const QString batch = *s.toast()->undoBatch;
    const QString trashedNotes =
        QString::fromStdString(sent("trash_record")[0]["items"][0]["trashed"].get<std::string>());
    writeFile(notes, QByteArray("new notes"));

    TestEnv::waitFor(s.trashActions()->undo(batch));
    EXPECT_EQ(readFile(notes), QByteArray("new notes"));
    EXPECT_EQ(readFile(trashedNotes), QByteArray("old notes"));
    EXPECT_TRUE(QFileInfo::exists(infoFileOf(trashedNotes)));
    EXPECT_EQ(readFile(todo), QByteArray("old todo"));
    // Said as what stayed where and what to do, under a title of its own.
    EXPECT_EQ(
        s.errorText(),
        QStringLiteral("Could not restore:\n~/Notes/notes.txt: another item of that name is there now, so "
                       "this one stayed in the Trash. Rename or move that item, then choose Put Back in "
                       "History again."));
    EXPECT_EQ(s.errorTitle(), QStringLiteral("1 item stayed in the Trash"));
    EXPECT_EQ(s.toastText(), QStringLiteral("Restored 1 item"));
    EXPECT_EQ(sent("trash_restored")[0]["ids"], json({2}));
    EXPECT_EQ(lastJob().state, Activity::State::done);  // undo always ends done
}

// An item emptied from the Trash meanwhile is said so; beside a name clash, the alert keeps the
// general title, as not everything that stayed is a case of the user's own doing.
TEST_F(TrashStateTest, UndoSaysWhyEachItemStayed) {
    AppState& s = start();
    const QString a = writeFile(home + QStringLiteral("/Notes/a.txt"), QByteArray("a"));
    const QString b = writeFile(home + QStringLiteral("/Notes/b.txt"), QByteArray("b"));
    TestEnv::waitFor(s.trashActions()->performTrash(request({{a, 1}, {b, 1}})));
    const QString batch = *s.toast()->undoBatch;
    writeFile(a, QByteArray("new a"));
    ASSERT_TRUE(QFile::remove(
        QString::fromStdString(sent("trash_record")[0]["items"][1]["trashed"].get<std::string>())));
    TestEnv::waitFor(s.trashActions()->undo(batch));
    EXPECT_EQ(
        s.errorText(),
        QStringLiteral("Could not restore:\n~/Notes/a.txt: another item of that name is there now, so "
                       "this one stayed in the Trash. Rename or move that item, then choose Put Back in "
                       "History again.\n~/Notes/b.txt: it is no longer in the Trash"));
    EXPECT_EQ(s.errorTitle(), QString());
    EXPECT_EQ(s.toastText(), QStringLiteral("Restored 0 items"));
    EXPECT_EQ(readFile(a), QByteArray("new a"));
}

// The fault: rows that a damaged index handed back were acted on as they said: an item of a
// ".Trash-<uid>" folder in a folder anyone may write to was put back, into "Documents/.."
// resolved, its folders made first. Each such row is told with its reason; nothing moves and
// no folder is made.
TEST_F(TrashStateTest, UndoActsOnNoRowWhosePlacesCannotBeTrusted) {
    const QString shared = TestEnv::freshDir(QStringLiteral("shared-tmp"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + QStringLiteral("/.Trash-") + QString::number(::getuid()) + "/files";
    const QString desktop = writeFile(planted + QStringLiteral("/x.desktop"), "[Desktop Entry]\n");
    const QString cron = writeFile(planted + QStringLiteral("/x"), "* * * * * root true\n");
    const QString climbing = home + QStringLiteral("/Documents/../.config/autostart/x.desktop");
    const QString kept = writeFile(home + QStringLiteral("/Documents/z.desktop"), "z");
    const Trash::Moved moved = trash.moveToTrash(kept);
    ASSERT_FALSE(moved.error);
    // A system folder's path, stood in for by one of the test's own: a fault here must not
    // write into the real one of a test run as root.
    const QString system = TestEnv::freshDir(QStringLiteral("etc")) + QStringLiteral("/cron.d/x");
    const std::string batch = "2026-01-01T00:00:00Z-crafted";
    log.addRow(batch, climbing.toStdString(), desktop.toStdString());
    log.addRow(batch, system.toStdString(), cron.toStdString());
    log.addRow(batch, (home + QStringLiteral("/Documents/../.config/autostart/z.desktop")).toStdString(),
               moved.location.toStdString());
    AppState& s = start();

    TestEnv::waitFor(s.trashActions()->undo(QString::fromStdString(batch)));
    EXPECT_EQ(s.errorText(),
              QStringLiteral("Could not restore:\n~/Documents/../.config/autostart/x.desktop: It is not in a "
                             "Trash folder\n") +
                  system +
                  QStringLiteral(": It is not in a Trash folder\n~/Documents/../.config/autostart/z.desktop: "
                                 "Its original place is not a plain full path"));
    EXPECT_EQ(s.toastText(), QStringLiteral("Restored 0 items"));
    EXPECT_TRUE(sent("trash_restored").empty());
    EXPECT_EQ(readFile(desktop), "[Desktop Entry]\n");
    EXPECT_EQ(readFile(cron), "* * * * * root true\n");
    EXPECT_EQ(readFile(moved.location), "z");
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config/autostart")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(system).path()));
}

TEST_F(TrashStateTest, AnUnreportedTrashPlaceIsRecordedEmptyAndPassedOver) {
    trash.hideLocations = true;
    AppState& s = start();
    const QString f = writeFile(home + QStringLiteral("/Hidden/f.txt"), QByteArray("f"));
    TestEnv::waitFor(s.trashActions()->performTrash(request({{f, 1}})));
    EXPECT_EQ(sent("trash_record")[0]["items"][0]["trashed"], "");
    TestEnv::waitFor(s.trashActions()->undo(*s.toast()->undoBatch));
    EXPECT_EQ(s.toastText(), QStringLiteral("Restored 0 items"));
    EXPECT_FALSE(s.hasError());
    EXPECT_TRUE(sent("trash_restored").empty());
}

TEST_F(TrashStateTest, UndoOfAPhotosBatchSendsTheUserToTheLibrary) {
    log.addPhotosRow("2026-01-01T00:00:00Z-photos-AB12", "photos://A/L0/001/a.heic");
    log.addPhotosRow("2026-01-01T00:00:00Z-photos-AB12", "photos://B/L0/001/b.heic");
    AppState& s = start();
    TestEnv::waitFor(s.trashActions()->undo(QStringLiteral("2026-01-01T00:00:00Z-photos-AB12")));
    EXPECT_EQ(s.toastText(), QStringLiteral("Restored 0 items"));
    EXPECT_EQ(s.errorText(),
              QStringLiteral("2 items were deleted from your photo library. To get them back, find them "
                             "in the library's Recently Deleted folder and run plenko-photos recover with "
                             "their ids (they're kept for 30 days)."));
    EXPECT_EQ(opened, QList<QUrl>{photos.app});
    EXPECT_TRUE(sent("trash_restored").empty());
}

TEST_F(TrashStateTest, AFailingTrashLogEndsTheUndoWithTheCoresText) {
    log.itemsError = "database not open";
    AppState& s = start();
    const qint64 revision = s.revision();
    TestEnv::waitFor(s.trashActions()->undo(QStringLiteral("2026-01-01T00:00:00Z-0000")));
    EXPECT_EQ(s.errorText(), QStringLiteral("database not open"));
    EXPECT_FALSE(s.hasToast());
    EXPECT_EQ(s.revision(), revision + 1);
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QString());
}

}  // namespace
}  // namespace fake

// The road from a choice to the Trash and back, headless in the main window over the real
// core and the real Trash: a mixed request of 130 items (one protected by a rule, one a
// Photos item) shows the sheet with its texts, marks and overflow line; confirming moves the
// files to the Trash; the History page lists the batch and puts it back. Pictures:
// TrashConfirmSheetTest-mixed.png (and -small.png at the window's smallest size).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "Fmt.h"
#include "FreedSpace.h"
#include "HardLinks.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using namespace QuickProbe;

// Drives the sheet that asks before items go to the Trash, from request to result. The tests hand
// a request to the app state with setPendingTrash, let the window build the sheet from it, find
// texts and buttons by object name, and press one of them. Answers arrive later than the call, so
// steps that depend on them wait with a time limit before they read the sheet or the disk. An
// emptied pendingTrash tells that the request is finished. The tests also set back the window size
// and clear the toasts and errors they cause, because the state and the window are used from one
// step to the next.
class TrashSheet : public appwindows::AppWindowTest {};

// One git pack read "Move 1 item to the Trash? … put them back" and "1 of these are protected
// by your exceptions." though no rule of the user's was there. Pictures:
// TrashConfirmSheetTest-seeded-1120.png and -1024.png.
TEST_F(TrashSheet, OneItemOfABuiltInRuleReadsInTheSingular) {
    // The path alone brings the protection: it lies inside a .git folder, and this test adds no
    // rule of its own.
    const QString pack = TestEnv::writeFile(
        QDir::homePath() + QStringLiteral("/src/app/.git/objects/pack/pack-1.pack"), QByteArray(30000, 'p'));
    app->state().setPendingTrash(TrashRequest({{pack, 30000}}, QStringLiteral("manual")));
    // The protected line is looked up anew on every pass, since it may not exist yet when the
    // request has just been set. The null check has to come before isVisible.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return find(window, "protectedLine") && find(window, "protectedLine")->isVisible(); }, 10000));
    EXPECT_EQ(text(find(window, "sheetTitle")), QStringLiteral("Move 1 item to the Trash?"));
    // Only the end is compared, so the formatted size in front stays out of this check. What
    // matters here is the singular "goes".
    EXPECT_TRUE(text(find(window, "filesText"))
                    .endsWith(QStringLiteral(" goes to the Trash. Until you empty the Trash, you can put it "
                                             "back from History.")))
        << text(find(window, "filesText")).toStdString();
    EXPECT_EQ(text(find(window, "protectedText")),
              QStringLiteral("1 of these is protected by a built-in rule (Version control)."));
    // The button can still be disabled while the texts are already shown, so the pictures wait
    // until the sheet is ready to be confirmed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "confirmButton")->isEnabled(); }, 10000));
    const QSize size = window->size();
    for (const QSize shown : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, shown));
        save(window, QStringLiteral("TrashConfirmSheetTest-seeded-%1.png").arg(shown.width()));
    }
    ASSERT_TRUE(resizeTo(window, size));
    click(window, find(window, "cancelButton"));
    // Cancelling must both drop the request and leave the disk alone. The file is checked only
    // after the request is gone, when a move could no longer be waiting for an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().pendingTrash().has_value(); }, 10000));
    EXPECT_TRUE(QFileInfo::exists(pack));
}

TEST_F(TrashSheet, ConfirmMovesToTheTrashAndHistoryPutsBack) {
    nlohmann::json rule = {{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "~/Keep/**"}};
    // The rule has to be in the core before the request is set, otherwise the sheet could be
    // worked out without it and contract.pdf would not count as protected.
    TestEnv::waitFor(Core::shared().run(std::move(rule)));

    const QString home = QDir::homePath();
    const QString protectedFile =
        TestEnv::writeFile(home + QStringLiteral("/Keep/contract.pdf"), QByteArray(52000, 'x'));
    // The protected file goes first in the list, so its tile is among those at the top of the grid
    // when the frames are checked below.
    QList<TrashItem> items{{protectedFile, 52000}};
    QStringList files;
    // The counter is part of each name, so no two files collide: 0 gives IMG_4000.jpg, 1 gives
    // report-1.mov, 2 gives report-2.zip. Sizes grow by 37 bytes a step, from 1000 to 5699. With
    // contract.pdf this makes 129 files.
    for (int i = 0; i < 128; ++i) {
        const QString name =
            QStringLiteral("/Downloads/%1.%2")
                .arg(i % 3 == 0 ? QStringLiteral("IMG_%1").arg(4000 + i) : QStringLiteral("report-%1").arg(i))
                .arg(i % 3 == 0   ? QStringLiteral("jpg")
                     : i % 3 == 1 ? QStringLiteral("mov")
                                  : QStringLiteral("zip"));
        files.append(TestEnv::writeFile(home + name, QByteArray(1000 + 37 * i, 'x')));
        items.append({files.back(), 1000 + 37 * i});
    }
    // The 130th item is a library address, not a file on disk, so it is kept out of `files` and
    // the existence checks never look for it. Its 2400000 bytes are the 2.4 MB expected in the
    // photo line.
    items.append(
        {QStringLiteral("photos://0A1B2C3D-0000-0000-0000-000000000001/L0/001/IMG_0001.HEIC"), 2400000});
    app->state().setPendingTrash(TrashRequest(items, QStringLiteral("manual")));

    QQuickItem* sheet = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (sheet = find(window, "sheetTitle")) && sheet->isVisible(); }, 5000));
    EXPECT_EQ(text(sheet), QStringLiteral("Move 129 files to the Trash and delete 1 from Photos?"));
    EXPECT_TRUE(text(find(window, "filesText")).startsWith(QStringLiteral("129 files: ")));
    EXPECT_TRUE(text(find(window, "photosText"))
                    .startsWith(QStringLiteral("1 photo or video from your photo library: 2.4 MB")));
    // The title is there before the protection is necessarily known, so this line gets its own,
    // longer wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "protectedLine")->isVisible(); }, 10000));
    EXPECT_EQ(text(find(window, "protectedText")),
              QStringLiteral("1 of these is protected by your exceptions."));
    EXPECT_TRUE(find(window, "skipProtectedButton")->isVisible());
    EXPECT_EQ(text(find(window, "confirmButton")), QStringLiteral("Move and Delete"));
    QQuickItem* grid = visible(window, "tileGrid").value(0);
    ASSERT_NE(grid, nullptr);
    // A grid view builds its items only around the part in view, so the overflow line can be
    // looked up only after scrolling to the end. Ten left over from 130 items means 120 have
    // tiles.
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    EXPECT_EQ(text(visible(window, "overflowText").value(0)), QStringLiteral("…and 10 more"));
    // Back to the top, because the loop below sees only visible tiles and the protected one is the
    // first item.
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    // Only the protected item's tile is framed.
    int framed = 0;
    for (QQuickItem* tile : visible(window, "trashTile")) {
        QQuickItem* border = tile->findChild<QQuickItem*>(QStringLiteral("tileBorder"));
        ASSERT_NE(border, nullptr);
        // The border of a QML rectangle is an object of its own, so the colour is read in two
        // steps. A fully transparent colour, alpha 0, stands for no frame.
        const QColor colour = border->property("border").value<QObject*>()->property("color").value<QColor>();
        const bool orange = colour.alpha() > 0;
        EXPECT_EQ(orange, tile->property("path").toString() == protectedFile)
            << tile->property("path").toString().toStdString();
        framed += orange;
    }
    // Without this count the loop would also pass if the protected tile were not in view, or if
    // there were no tiles at all.
    EXPECT_EQ(framed, 1);
    save(window, "TrashConfirmSheetTest-mixed.png");
    const QSize size = window->size();
    window->resize(window->minimumSize());
    save(window, "TrashConfirmSheetTest-small.png");
    window->resize(size);

    // Move and Delete: every file goes, the protected one too; the library asks for consent in
    // the window's alert, and without it keeps its item.
    click(window, find(window, "confirmButton"));
    QQuickItem* consent = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Other dialogs may use the same object name, so the alert is recognised by its title
            // text.
            for (QQuickItem* t : visible(window, "dialogTitle"))
                if (text(t) == QStringLiteral("Allow Plenko to change your photo library?")) consent = t;
            return consent != nullptr;
        },
        30000));
    // The search starts at the title's own parent, so the button found belongs to this alert and
    // not to another dialog.
    QQuickItem* dontAllow = consent->parentItem()->findChild<QQuickItem*>(QStringLiteral("dialogReject"));
    ASSERT_NE(dontAllow, nullptr);
    EXPECT_EQ(text(dontAllow), QStringLiteral("Don't Allow"));
    click(window, dontAllow);
    // Refusing the library must not stop the rest: the error is awaited first, then the files are
    // still expected to leave their places.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->state().hasError(); }, 10000));
    EXPECT_TRUE(
        app->state().errorText().startsWith(QStringLiteral("Plenko needs access to your photo library")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(files.back()); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().pendingTrash().has_value(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(protectedFile));
    // The freedesktop.org Trash layout keeps the trashed items themselves in "files" and their
    // records in "info", so the moved files are looked for under the first.
    const QString trashFiles = FreedesktopTrash::homeTrash() + QStringLiteral("/files/");
    EXPECT_TRUE(QFileInfo::exists(trashFiles + QStringLiteral("contract.pdf")));
    EXPECT_TRUE(QFileInfo::exists(trashFiles + QFileInfo(files[5]).fileName()));
    app->state().clearError();

    // The History page lists the batch; Put Back brings every file home.
    app->state().setPage(Page::history);
    QQuickItem* putBack = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (putBack = visible(window, "putBackButton").value(0)) != nullptr; }, 10000));
    click(window, putBack);
    // The last file of the list, report-127.mov, serves as the sign that the put-back has got
    // through. The others are then checked without further waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(files.back()); }, 30000));
    EXPECT_TRUE(QFileInfo::exists(protectedFile));
    for (const QString& f : files) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(window, "restoredLabel").isEmpty(); }, 10000));
    app->state().clearError();
    app->state().clearToast();
}

// Files of a backup disk and another user's photo went to the Trash under bare names; the
// sheet now says which disk holds them, whose the photo is and where it goes, and the toast
// repeats the owner's part. Pictures: TrashConfirmSheetTest-places-1120.png, -1024.png and
// -toast.png.
TEST_F(TrashSheet, ItemsOnABackupDiskAndOfAnotherUserAreNamed) {
    // Skipping keeps the test usable for an ordinary account, where neither the mount nor the
    // chown below could succeed.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk and giving a file to another user need root";
    TestEnv::OtherDisk disk(QStringLiteral("PHOTOS_BACKUP"));
    // An empty folder means the disk could not be set up. The reason is passed on as the skip
    // message.
    if (disk.folder().isEmpty()) GTEST_SKIP() << disk.why().toStdString();
    const QString home = QDir::homePath();
    QList<TrashItem> items;
    QStringList files;
    for (const char* name : {"2019/DSC_0066.CR2", "2019/DSC_0067.CR2", "2020/DSC_0102.CR2"}) {
        files.append(TestEnv::writeFile(disk.folder() + QLatin1Char('/') + QLatin1String(name),
                                        QByteArray(24000, 'r')));
        items.append({files.back(), 24000});
    }
    const QString theirs =
        TestEnv::writeFile(home + QStringLiteral("/Shared/DSC_0122_web.jpg"), QByteArray(8000, 'j'));
    // chown takes the path as bytes in the file system's encoding, hence encodeName. A failure
    // ends the test here, since the owner's sentence would have nothing to describe.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 1000, 1000), 0);
    files.append(theirs);
    items.append({theirs, 8000});
    // This path is not written by the test and not added to `files`. It is there to be counted as
    // lying in a protected system folder, and to be left out when the protected items are skipped.
    items.append({QStringLiteral("/srv/shared-photos/DSC_0123.jpg"), 9000});
    app->state().setPendingTrash(TrashRequest(items, QStringLiteral("manual")));

    QQuickItem* owners = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The text is also checked for being non-empty, so the exact comparison below does not
            // run against an item that is shown but not filled in yet.
            return (owners = find(window, "ownersText")) && owners->isVisible() && !text(owners).isEmpty();
        },
        10000));
    // The account's name differs between machines, so the expected sentences are built from
    // whatever name user 1000 has here.
    const QString owner = TestEnv::userName(1000);
    EXPECT_EQ(text(owners), QStringLiteral("DSC_0122_web.jpg belongs to ") + owner +
                                QStringLiteral(": it goes to your Trash, where ") + owner +
                                QStringLiteral(" cannot reach it."));
    EXPECT_EQ(text(find(window, "disksText")),
              QStringLiteral("3 items on ") + disk.name() + QStringLiteral(" go to that disk's own Trash."));
    EXPECT_EQ(text(find(window, "protectedText")),
              QStringLiteral("1 of these lies in a system folder that Plenko always protects."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "confirmButton")->isEnabled(); }, 10000));
    const QSize size = window->size();
    window->resize(QSize(1120, 720));
    save(window, "TrashConfirmSheetTest-places-1120.png");
    window->resize(QSize(1024, 700));
    save(window, "TrashConfirmSheetTest-places-1024.png");
    window->resize(size);

    click(window, find(window, "skipProtectedButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(theirs); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().pendingTrash().has_value(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->state().toast().has_value(); }, 10000));
    // Skipping the protected item leaves three files of 24000 bytes and one of 8000: 4 items and
    // 80000 bytes, shown as 80 KB. The 9000 bytes under /srv must not be in the sum.
    EXPECT_EQ(app->state().toast()->text,
              QStringLiteral("Moved 4 items (80 KB) to Trash. DSC_0122_web.jpg belongs to ") + owner +
                  QStringLiteral(": it is in your Trash now, where ") + owner +
                  QStringLiteral(" cannot reach it."));
    for (const QString& f : files) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    window->resize(QSize(1024, 700));
    save(window, "TrashConfirmSheetTest-places-toast.png");
    window->resize(size);
    // Put back, so that History's figures stay those of the tests after this one.
    ASSERT_TRUE(app->state().toast()->undoBatch.has_value());
    // The batch id is held by the toast, so the undo has to come before clearToast.
    TestEnv::waitFor(app->state().trashActions()->undo(*app->state().toast()->undoBatch));
    for (const QString& f : files) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    app->state().clearToast();
}

// The sheet and History counted a hard link of a file kept elsewhere as space freed. The sheet
// now gives what the folder frees and says why it is less; History's savings sum the same.
// Pictures: TrashConfirmSheetTest-linked-*.png and TrashConfirmSheetTest-history-*.png.
TEST_F(TrashSheet, AHardLinkedFileFreesNothingInTheSheetAndHistory) {
    const QString home = QDir::homePath();
    const QString kept =
        TestEnv::writeFile(home + QStringLiteral("/Videos/film.mkv"), TestEnv::randomBytes(600000, 3));
    const QString folder = home + QStringLiteral("/Projects/Old cut");
    TestEnv::writeFile(folder + QStringLiteral("/edit.txt"), TestEnv::randomBytes(20000, 4));
    // Both names now share the same data. The one in Videos stays outside the folder, so removing
    // the folder cannot release the film's space.
    TestEnv::hardLink(kept, folder + QStringLiteral("/film.mkv"));
    // Space on disk is measured, not file length, because files take whole blocks: with blocks of
    // 4096 bytes, 20000 bytes take 20480.
    const qint64 freed = TestEnv::allocatedBytes(folder + QStringLiteral("/edit.txt"));
    const qint64 held = TestEnv::allocatedBytes(kept);
    // The request claims the plain sum, 600000 + 20000 bytes. The sheet is expected to show the
    // measured figure in its place, so the claimed size must not reach the text.
    app->state().setPendingTrash(TrashRequest({{folder, 620000}}, QStringLiteral("manual")));

    QQuickItem* filesText = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waiting for this word, not just for the item, makes sure the links have been looked
            // at before the whole text is compared.
            return (filesText = find(window, "filesText")) &&
                   text(filesText).contains(QStringLiteral("Hard-linked"));
        },
        10000));
    EXPECT_EQ(text(filesText),
              Fmt::bytes(freed) +
                  QStringLiteral(" goes to the Trash. Until you empty the Trash, you can put it back "
                                 "from History. Hard-linked files (") +
                  Fmt::bytes(held) + QStringLiteral(") free no space while their other links remain."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "confirmButton")->isEnabled(); }, 10000));
    const QSize size = window->size();
    window->resize(QSize(1440, 900));
    save(window, "TrashConfirmSheetTest-linked-1440.png");
    window->resize(QSize(980, 640));
    save(window, "TrashConfirmSheetTest-linked-980.png");
    window->resize(size);

    click(window, find(window, "confirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().pendingTrash().has_value(); }, 10000));
    ASSERT_TRUE(app->state().toast().has_value());
    // The expected ending comes from the shared helper, fed with the same measured size as the
    // sheet's text, so the sheet and the toast must agree on the amount held.
    EXPECT_TRUE(app->state().toast()->text.endsWith(FreedSpace::heldNote(held)))
        << app->state().toast()->text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept));

    app->state().setPage(Page::history);
    QQuickItem* total = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (total = visible(window, "savingsTotal").value(0)) != nullptr && !text(total).isEmpty();
        },
        10000));
    // Still in the Trash: moved there, its space not yet free.
    EXPECT_EQ(text(total), QStringLiteral("Moved to Trash ") + Fmt::bytes(freed));
    window->resize(QSize(1440, 900));
    save(window, "TrashConfirmSheetTest-history-1440.png");
    window->resize(QSize(980, 640));
    save(window, "TrashConfirmSheetTest-history-980.png");
    window->resize(size);
    // This batch is not put back, so the folder stays in the Trash and History goes on counting
    // it. A test added after this one on the same home has to reckon with that.
    app->state().clearToast();
}

}  // namespace

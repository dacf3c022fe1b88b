// The index lives in the scanned home (~/.local/share/Plenko): Home's biggest files listed its
// files with their previews, and Browse, Quick Look, the photo analysis and the media facts read
// them in the application's process. Each open and close there dropped SQLite's POSIX locks on
// the index and its shared memory, and the next other program to close its connection (cvq here)
// deleted the log and the shared memory under the application's connections, losing what they
// wrote after. The readers now leave those files unopened and show what stat gives; the lists
// no longer offer them at all.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QProcess>
#include <QTest>
#include <nlohmann/json.hpp>

#include "AccessTime.h"
#include "AppState.h"
#include "AppWindows.h"
#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "Core.h"
#include "FileItem.h"
#include "Fingerprints.h"
#include "MediaMeta.h"
#include "PosixLocks.h"
#include "QuickLookModel.h"
#include "ScanRun.h"
#include "ThumbStore.h"
#include "TrashRequest.h"
#include "VipsBridge.h"
#include "VisualAnalyzer.h"

namespace {

using namespace QuickProbe;

class OwnIndexFiles : public appwindows::AppWindowTest {
  protected:
    static QString index() { return Core::supportDir() + QStringLiteral("/index.sqlite"); }
    static QStringList indexFiles() {
        return {index(), index() + QStringLiteral("-wal"), index() + QStringLiteral("-shm")};
    }

    // The application still holds SQLite's locks on the index and on its shared memory.
    static void expectLocksHeld(const char* after) {
        EXPECT_TRUE(PosixLocks::holds(::getpid(), index())) << after << " dropped the lock on the index";
        EXPECT_TRUE(PosixLocks::holds(::getpid(), index() + QStringLiteral("-shm")))
            << after << " dropped the lock on its shared memory";
    }

    // Every picture in the window asked for has come, or failed.
    bool picturesSettled() const {
        for (QQuickItem* image : visible(window, "thumbImage"))
            if (image->property("status").toInt() == 2) return false;
        return AccessTime::heldFiles() == 0;
    }

    void saveBoth(QQuickWindow* w, const QString& name) {
        const QSize normal = w->size();
        ASSERT_TRUE(resizeTo(w, QSize(1120, 720)));
        save(w, QStringLiteral("OwnIndexFilesTest-%1.png").arg(name));
        ASSERT_TRUE(resizeTo(w, QSize(1024, 700)));
        save(w, QStringLiteral("OwnIndexFilesTest-%1-small.png").arg(name));
        ASSERT_TRUE(resizeTo(w, normal));
    }
};

QQuickWindow* quickLookWindow() {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->objectName() == QLatin1String("quickLookWindow")) return qobject_cast<QQuickWindow*>(w);
    return nullptr;
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The descriptors of this process that point at a deleted file of the index.
QStringList deletedIndexFiles() {
    QStringList deleted;
    QDirIterator fds(QStringLiteral("/proc/self/fd"), QDir::System | QDir::NoDotAndDotDot);
    while (fds.hasNext()) {
        const QString target = QFile::symLinkTarget(fds.next());
        if (target.contains(QLatin1String("index.sqlite")) && target.endsWith(QLatin1String(" (deleted)")))
            deleted.append(target);
    }
    return deleted;
}

}  // namespace

TEST_F(OwnIndexFiles, EveryReaderLeavesTheIndexFilesToSQLite) {
    const QString home = QDir::homePath();
    ASSERT_EQ(Core::supportDir(), home + QStringLiteral("/.local/share/Plenko"));
    TestEnv::writeFile(home + QStringLiteral("/Documents/notes.txt"), TestEnv::randomBytes(3000, 1));
    TestEnv::writeFile(Core::supportDir() + QStringLiteral("/kept.txt"), TestEnv::randomBytes(2000, 2));
    app->state().scanRun()->start(QStringList{home});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000));
    for (const QString& f : indexFiles()) ASSERT_TRUE(QFile::exists(f)) << f.toStdString();
    expectLocksHeld("the scan");

    // Home: the biggest files with their pictures asked for, the index's files not among them.
    const auto rowNames = [&] {
        QStringList names;
        for (QQuickItem* row : visible(window, "fileRow")) names.append(row->property("name").toString());
        return names;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames().contains(QStringLiteral("notes.txt")); }, 20000))
        << rowNames().join(QLatin1Char(',')).toStdString();
    for (const QString& name : rowNames())
        EXPECT_FALSE(name.startsWith(QStringLiteral("index.sqlite"))) << name.toStdString();
    ASSERT_TRUE(frameDrawn(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picturesSettled(); }, 20000));
    expectLocksHeld("Home's biggest files");
    saveBoth(window, QStringLiteral("home"));
    expectLocksHeld("Home's biggest files");

    // Browse of the data folder, as pictures.
    app->state().setPage(Page::browse);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "browseView") != nullptr; }, 5000));
    auto* vm = find(window, "browseView")->property("viewModel").value<BrowseViewModel*>();
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, 5000));
    BrowsePage* page = vm->page();
    page->setScopeName(QStringLiteral("folders"));
    page->setModeName(QStringLiteral("grid"));
    page->go(Core::supportDir());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->items().isEmpty(); }, 20000));
    for (const BrowserItem& item : page->items())
        EXPECT_FALSE(item.name.startsWith(QStringLiteral("index.sqlite"))) << item.name.toStdString();
    ASSERT_TRUE(frameDrawn(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picturesSettled(); }, 20000));
    expectLocksHeld("Browse of the data folder");

    // Quick Look of the index: its icon and what stat gives, no alert.
    app->state().setQuickLookURL(QUrl::fromLocalFile(index()));
    QQuickWindow* look = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look = quickLookWindow();
            return look && look->isVisible();
        },
        5000));
    auto* model = look->property("model").value<QuickLookModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->kind(), QStringLiteral("other"));
    EXPECT_TRUE(find(look, "quickLookOther")->isVisible());
    // What it is, its size on disk and its date: what is known without reading it.
    const QString type = QMimeDatabase().mimeTypeForName(QStringLiteral("application/vnd.sqlite3")).comment();
    EXPECT_TRUE(model->facts().startsWith(type + QStringLiteral(" \u00b7 "))) << model->facts().toStdString();
    ASSERT_TRUE(frameDrawn(look));
    saveBoth(look, QStringLiteral("quicklook"));
    EXPECT_FALSE(app->state().error().has_value()) << app->state().errorText().toStdString();
    expectLocksHeld("Quick Look");
    app->state().setQuickLookURL(QUrl());

    // The photo analysis, the media facts, the picture makers and the hashes, given each file.
    for (const QString& f : indexFiles()) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_FALSE(TestEnv::waitFor(ThumbStore::previewImage(f, 128)).has_value());
        EXPECT_FALSE(ThumbStore::imageIOThumbnail(f, 64).has_value());
        EXPECT_FALSE(VipsBridge::thumbnailFile(f, 64).has_value());
        EXPECT_FALSE(
            TestEnv::waitFor(VisualAnalyzer::look(f, false, QStringLiteral("k"), nullptr)).has_value());
        EXPECT_FALSE(Fingerprints::hashImage(f).hash.has_value());
        EXPECT_FALSE(Fingerprints::pixelHash(f).has_value());
        FileItem item;
        item.path = f;
        item.kind = QStringLiteral("image");
        (void)MediaMeta::read(item);
        (void)AccessTime::mimeTypeOf(f);
        const AccessTime::Keeper kept(f);
    }
    expectLocksHeld("the photo analysis and the media facts");

    // Another program reads the index and closes it: the log and the shared memory stay.
    const ino_t log = inodeOf(index() + QStringLiteral("-wal")),
                shm = inodeOf(index() + QStringLiteral("-shm"));
    QProcess cvq;
    cvq.start(QStringLiteral(PLENKO_CVQ),
              {QStringLiteral("--db"), index(), QStringLiteral(R"({"op":"overview"})")});
    ASSERT_TRUE(cvq.waitForFinished(60000));
    EXPECT_EQ(cvq.exitCode(), 0) << cvq.readAllStandardError().toStdString();
    EXPECT_TRUE(cvq.readAllStandardOutput().startsWith(R"({"ok":)"));
    EXPECT_EQ(inodeOf(index() + QStringLiteral("-wal")), log) << "the log was deleted";
    EXPECT_EQ(inodeOf(index() + QStringLiteral("-shm")), shm) << "the shared memory was deleted";
    EXPECT_TRUE(deletedIndexFiles().isEmpty()) << deletedIndexFiles().join(QLatin1Char(',')).toStdString();
    expectLocksHeld("the other program");
}

// Move to Trash… of the index from Home's biggest files said it was protected by a built-in rule
// with the button enabled, then moved it and left its log and shared memory behind; the next
// start made a new, empty index. The sheet now says why the index, a file beside it or the
// folder holding it cannot go, offers nothing to confirm for them alone, and beside a file of
// the user's moves that file only. Pictures: OwnIndexFilesTest-sheet.png (and -small.png).
TEST_F(OwnIndexFiles, TheTrashSheetSaysWhyTheIndexCannotGo) {
    // A write, so that the index has its log beside it.
    TestEnv::waitFor(
        app->state().core()->run(nlohmann::json{{"op", "rule_add"}, {"kind", "flag"}, {"pattern", "~/x"}}));
    ASSERT_TRUE(QFile::exists(index() + QStringLiteral("-wal")));
    const ino_t indexInode = inodeOf(index());
    const QString mine = TestEnv::writeFile(QDir::homePath() + QStringLiteral("/Downloads/old.zip"),
                                            TestEnv::randomBytes(40000, 3));

    app->state().setPendingTrash(
        TrashRequest({{index(), 1000}, {index() + QStringLiteral("-wal"), 1000}, {Core::supportDir(), 2000}},
                     QStringLiteral("manual")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return find(window, "protectedLine") && find(window, "protectedLine")->isVisible(); }, 10000));
    EXPECT_EQ(text(find(window, "protectedText")),
              QStringLiteral(
                  "3 of these are part of Plenko's own index or holds it; Plenko never moves its index."));
    EXPECT_FALSE(find(window, "confirmButton")->isEnabled());
    EXPECT_FALSE(find(window, "skipProtectedButton")->isEnabled());
    ASSERT_TRUE(frameDrawn(window));
    saveBoth(window, QStringLiteral("sheet"));
    click(window, find(window, "cancelButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().pendingTrash().has_value(); }, 10000));

    app->state().setPendingTrash(TrashRequest({{index(), 1000}, {mine, 40000}}, QStringLiteral("manual")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "confirmButton")->isEnabled(); }, 10000));
    EXPECT_EQ(text(find(window, "protectedText")),
              QStringLiteral(
                  "1 of these is part of Plenko's own index or holds it; Plenko never moves its index."));
    click(window, find(window, "confirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(mine); }, 20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->state().toastText().startsWith(QStringLiteral("Moved")); }, 20000))
        << app->state().toastText().toStdString();
    EXPECT_EQ(inodeOf(index()), indexInode);
    for (const QString& f : indexFiles()) EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    expectLocksHeld("the move to the Trash");
    EXPECT_FALSE(app->state().error().has_value()) << app->state().errorText().toStdString();
}

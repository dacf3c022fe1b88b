// AppState over the real core and a real folder photo library made by plenko-photos: deleting
// an item puts it into the library's Recently Deleted with its trash-log row, undo points the
// user at the library, and plenko-photos recover brings the item back byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "Defaults.h"
#include "FolderPhotosLibrary.h"
#include "KeepAwake.h"
#include "TestMain.h"
#include "TrashActions.h"
#include "TrashBatch.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

// Agrees to every question without showing a dialog and keeps the question's text, so the test can
// check what the user would have been asked.
class Yes final : public PhotosConfirmer {
  public:
    QStringList asked;
    QCoro::Task<bool> confirm(QString question, QString, QString) override {
        asked.append(question);
        co_return true;
    }
};

// Runs the tool and waits up to 30 seconds. A failed run is reported without stopping the test, so
// the caller still gets whatever was printed on standard output and checks its shape itself.
QString tool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(PLENKO_PHOTOS_TOOL), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(AppStateRealPhotos, DeletesIntoRecentlyDeletedAndRecoversByTheTool) {
    const QString dir = TestEnv::freshDir(QStringLiteral("photos"));
    const QString library = dir + QStringLiteral("/L.photoslibrary");
    const QByteArray photoBytes = TestEnv::randomBytes(4000, 7);
    const QString photo = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), photoBytes);
    const QString clip = TestEnv::writeFile(dir + QStringLiteral("/clip.mov"), TestEnv::randomBytes(9000, 8));
    tool({QStringLiteral("init"), library});
    // The tool prints one id per line in the order of the files. Trimming drops the final newline,
    // which would otherwise split off an extra empty entry.
    const QStringList ids = tool({QStringLiteral("import"), library, photo, clip, QStringLiteral("--album"),
                                  QStringLiteral("Trip"), QStringLiteral("--favorite")})
                                .trimmed()
                                .split(QLatin1Char('\n'));
    ASSERT_EQ(ids.size(), 2);
    const QStringList listed = tool({QStringLiteral("list"), library}).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(listed.size(), 2);
    // Listed lines are separated by tabs and start with the id and the imported file's name, in
    // import order.
    EXPECT_TRUE(listed[0].startsWith(ids[0] + QStringLiteral("\ta.jpg\t")));
    EXPECT_TRUE(listed[1].startsWith(ids[1] + QStringLiteral("\tclip.mov\t")));

    // The settings name the library and grant access before the library object and the application
    // are built on them.
    Defaults defaults(dir + QStringLiteral("/settings.json"), {});
    defaults.set(QStringLiteral("photosLibrary"), library);
    defaults.set(QStringLiteral("photosAccess"), QStringLiteral("authorized"));
    FolderPhotosLibrary photos(defaults);
    Yes yes;
    photos.setConfirmer(&yes);
    NoKeepAwake keepAwake;
    QList<QUrl> opened;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    deps.photos = &photos;
    // The callback holds a reference to the list, and the application holds pointers to the
    // objects above. They are declared before root, so they are destroyed after it.
    deps.openURL = [&](const QUrl& url) { opened.append(url); };
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();

    // The id's part before the first slash names the file, and its first character names the
    // folder: an id starting with "7C" is stored under originals/7/.
    const QString uuid = ids[0].section(QLatin1Char('/'), 0, 0);
    const QString original = library + QStringLiteral("/originals/") + uuid.left(1) + QLatin1Char('/') +
                             uuid + QStringLiteral(".jpg");
    // Confirms the path worked out above before the deletion; otherwise the later check that the
    // file is gone could pass on a wrong path.
    ASSERT_EQ(TestEnv::readFile(original), photoBytes);
    // The size is given as 0, yet the toast says 4 KB and the log 4000, so the size comes from the
    // file itself.
    TestEnv::waitFor(state.trashActions()->deleteFromPhotos({{original, 0}}));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_EQ(yes.asked, QStringList{QStringLiteral("Delete 1 item from your photo library?")});
    ASSERT_TRUE(state.toast());
    EXPECT_EQ(state.toast()->text,
              QStringLiteral("Deleted 1 item (4 KB) from Photos. They're in Recently Deleted for 30 days."));
    EXPECT_FALSE(QFile::exists(original));
    // The same folder layout repeats under Recently Deleted, so the file is moved whole and not
    // erased.
    const QString deleted = library + QStringLiteral("/Recently Deleted/originals/") + uuid.left(1) +
                            QLatin1Char('/') + uuid + QStringLiteral(".jpg");
    EXPECT_EQ(TestEnv::readFile(deleted), photoBytes);

    // The trash log holds the item under its Photos path.
    nlohmann::json batchesRequest = {{"op", "trash_batches"}};
    const QList<TrashBatch> batches =
        TestEnv::waitFor(Core::shared().query<QList<TrashBatch>>(std::move(batchesRequest)));
    // Expects this deletion to be the log's only batch, whose id the next request and the undo
    // use.
    ASSERT_EQ(batches.size(), 1);
    nlohmann::json itemsRequest = {{"op", "trash_items"}, {"batch", batches[0].batch}};
    const QList<TrashLogItem> rows =
        TestEnv::waitFor(Core::shared().query<QList<TrashLogItem>>(std::move(itemsRequest)));
    ASSERT_EQ(rows.size(), 1);
    // The deletion was asked by file path, but the log names the item by its id and the name it
    // was imported under, a.jpg.
    EXPECT_EQ(rows[0].original, QStringLiteral("photos://") + ids[0] + QStringLiteral("/a.jpg"));
    EXPECT_EQ(rows[0].size, 4000);

    // Undo cannot put a library item back itself: it says how and opens the library's folder.
    TestEnv::waitFor(state.trashActions()->undo(batches[0].batch));
    EXPECT_TRUE(state.errorText().contains(QStringLiteral("plenko-photos recover")))
        << state.errorText().toStdString();
    // Exactly one folder is opened, the library itself; the item stays deleted until the tool
    // runs.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(library)});

    // Takes the full id, not just its first part, and must put the file back at its old path and
    // empty its place in Recently Deleted.
    tool({QStringLiteral("recover"), library, ids[0]});
    EXPECT_EQ(TestEnv::readFile(original), photoBytes);
    EXPECT_FALSE(QFile::exists(deleted));
}

}  // namespace

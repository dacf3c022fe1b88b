// The folder photo library bridge over a real library folder: access, the asset cache, previews
// and their pruning, player items, deletion (with its question), the copy of a library that
// must never change, the skip rules, and shrinking in place with an encoder of the test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "AccessTime.h"
#include "Defaults.h"
#include "FolderPhotosLibrary.h"
#include "Immutable.h"
#include "MediaFixtures.h"
#include "OwnFiles.h"
#include "PhotoRecords.h"
#include "PrivateTemp.h"
#include "ShrinkEngine.h"
#include "SqliteCode.h"
#include "TestMain.h"
#include "photolib/Library.h"

namespace {

using photolib::Asset;
using photolib::MediaType;
using photolib::ResourceType;

// Creates the missing parent folders and replaces an existing file. Returning the path lets
// callers write a file and use its name in one expression.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// An unreadable file and an empty one both give an empty array, so comparisons against expected
// bytes should use text that isn't empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers the library's questions from a script and records them.
class ScriptedConfirmer final : public PhotosConfirmer {
  public:
    // Taken from the front, one for each question.
    QList<bool> answers;
    QStringList asked;

    QCoro::Task<bool> confirm(QString question, QString accept, QString decline) override {
        // Keeps the button labels with the question, as in "Delete 2 items? [Delete/Cancel]", so
        // one comparison covers all three texts.
        asked.append(question + QStringLiteral(" [") + accept + QStringLiteral("/") + decline +
                     QLatin1Char(']'));
        // A question the script did not foresee is declined, so it can't delete anything by
        // accident.
        co_return answers.isEmpty() ? false : answers.takeFirst();
    }
};

// Writes `size` bytes to the result (or to the same name with `writtenExt`), or refuses.
class FakeEncoder final : public ShrinkEncoder {
  public:
    qint64 size = 100;
    QString ext = QStringLiteral("heic");
    QString writtenExt;  // empty: ext
    bool refuse = false;
    // Mutable because encode() is const in the interface but has to leave a trace for the test.
    mutable int encodes = 0;
    mutable std::optional<ShrinkOptions> seen;

    ShrinkKind kind() const override { return ShrinkKind::media; }
    QString outputExtension(const QString&, const ShrinkOptions&) const override { return ext; }

    QCoro::Task<QString> encode(QString, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag>) const override {
        // Counted before a refusal, so zero means that the encoder was not reached at all.
        ++encodes;
        seen = options;
        // Thrown inside the coroutine, so it reaches the caller when the task is awaited.
        if (refuse) throw ShrinkSkip(QStringLiteral("Nothing to gain"));
        // Keeps the name up to and including the last dot: "IMG_1.heic" with "avif" becomes
        // "IMG_1.avif". The returned path then differs from the one asked for.
        if (!writtenExt.isEmpty())
            result = result.left(result.lastIndexOf(QLatin1Char('.')) + 1) + writtenExt;
        // A size of 0 still creates the file, which is how a test gets an encoder that succeeds
        // without output.
        writeFile(result, QByteArray(size, 'x'));
        co_return result;
    }
};

// Each test gets a new library folder, settings and bridge. Tests change the library through
// open(), behind the bridge's back, and then look at what the bridge makes of it.
class FolderLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("photos"));
        root = dir + QStringLiteral("/Photos Library.photoslibrary");
        // The library has to exist on disk before the settings name it and the bridge works with
        // it.
        photolib::Library::create(root);
        defaults = std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"), QStringList{});
        defaults->set(QStringLiteral("photosLibrary"), root);
        // Access is granted from the start, so no question is asked for it; tests about access
        // remove or change this setting.
        defaults->set(QStringLiteral("photosAccess"), QStringLiteral("authorized"));
        bridge = std::make_unique<FolderPhotosLibrary>(*defaults);
        bridge->setConfirmer(&confirmer);
    }

    // Opens a new handle at each call, so it reads what is on disk now and not what the bridge
    // remembers.
    std::unique_ptr<photolib::Library> open() { return photolib::Library::open(root); }

    // Adds one item; its original's bytes are `bytes`.
    QString add(const QString& name, const QByteArray& bytes, photolib::NewAsset a = {}) {
        // The source lies outside the library, in "in", so the library's own file is a separate
        // one that originalFile() finds.
        a.file = writeFile(dir + QStringLiteral("/in/") + name, bytes);
        a.originalFilename = name;
        // Makes a video of a .mov unless the caller chose another type than image. The comparison
        // is case-sensitive, so ".MOV" would stay an image.
        if (a.mediaType == MediaType::image && name.endsWith(QLatin1String(".mov")))
            a.mediaType = MediaType::video;
        photolib::ChangeBatch batch;
        // The identifier is known when the item is queued, but the item exists only once perform()
        // has run.
        const QString id = batch.create(a);
        open()->perform(batch);
        return id;
    }

    QString photosPath(const QString& id, const QString& name) const {
        return QStringLiteral("photos://") + id + QLatin1Char('/') + name;
    }
    QString originalFile(const QString& id) {
        // Takes the first resource as the original. The item must exist, since the optional is
        // dereferenced unchecked; ask for the path before deleting it.
        return root + QLatin1Char('/') + open()->asset(id)->resources.front().file;
    }

    QString dir;
    QString root;
    std::unique_ptr<Defaults> defaults;
    // Declared before the bridge, which holds a pointer to it, so it is destroyed after the
    // bridge. The same order protects `defaults`.
    ScriptedConfirmer confirmer;
    std::unique_ptr<FolderPhotosLibrary> bridge;
};

TEST_F(FolderLibraryTest, AccessIsTheStoredDecisionAndTheFolder) {
    // Takes back the grant from SetUp, leaving no decision at all, which is not the same as a
    // refusal.
    defaults->remove(QStringLiteral("photosAccess"));
    EXPECT_EQ(bridge->access(), PhotosAccess::notDetermined);
    confirmer.answers = {false};
    EXPECT_EQ(TestEnv::waitFor(bridge->requestAccess()), PhotosAccess::denied);
    EXPECT_EQ(confirmer.asked,
              QStringList{QStringLiteral("Allow Plenko to change your photo library? [Allow/Don't Allow]")});
    EXPECT_EQ(TestEnv::waitFor(bridge->requestAccess()), PhotosAccess::denied) << "asked once";
    // The script is empty by now and would decline as well, so the count is what shows that the
    // stored refusal answered without a question.
    EXPECT_EQ(confirmer.asked.size(), 1);

    // Removing the decision is what allows the question to be asked again.
    defaults->remove(QStringLiteral("photosAccess"));
    confirmer.answers = {true};
    EXPECT_EQ(TestEnv::waitFor(bridge->requestAccess()), PhotosAccess::authorized);
    EXPECT_EQ(defaults->string(QStringLiteral("photosAccess")), QStringLiteral("authorized"));

    // A folder that cannot be written is restricted, whatever was decided.
    {
        // The folder is unwritable for the length of this block; the guard lifts that at its end,
        // so the checks after it see a writable one.
        Immutable locked(root);
        ASSERT_EQ(locked.error(), QString()) << "cannot make the library folder unwritable here";
        EXPECT_EQ(bridge->access(), PhotosAccess::restricted);
    }
    // The grant is back without a new question, so the restriction did not overwrite the stored
    // decision.
    EXPECT_EQ(bridge->access(), PhotosAccess::authorized);

    // Without a confirmer nothing is asked and nothing decided.
    defaults->remove(QStringLiteral("photosAccess"));
    bridge->setConfirmer(nullptr);
    EXPECT_EQ(TestEnv::waitFor(bridge->requestAccess()), PhotosAccess::notDetermined);
    // Storing "denied" here would keep the question from ever coming once a confirmer is set.
    EXPECT_FALSE(defaults->contains(QStringLiteral("photosAccess")));

    // A missing library is an empty one; the file manager opens its folder.
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("authorized"));
    defaults->set(QStringLiteral("photosLibrary"), dir + QStringLiteral("/none.photoslibrary"));
    EXPECT_EQ(bridge->access(), PhotosAccess::authorized);
    EXPECT_FALSE(
        bridge->asset(QStringLiteral("photos://0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001/a.jpg"), true));
    EXPECT_EQ(bridge->appURL(), QUrl::fromLocalFile(dir + QStringLiteral("/none.photoslibrary")));
}

TEST_F(FolderLibraryTest, LookupsAreRememberedMissesTooUntilResetDeletionOrFresh) {
    const QString kept = add(QStringLiteral("a.jpg"), "aaa");
    const QString gone = add(QStringLiteral("b.jpg"), "bbb");
    const QString keptPath = photosPath(kept, QStringLiteral("a.jpg"));
    const QString gonePath = photosPath(gone, QStringLiteral("b.jpg"));
    photolib::ChangeBatch removal;
    removal.remove(gone);
    // Done on the library directly, so the bridge has no chance to hear of it.
    open()->perform(removal);

    ASSERT_TRUE(bridge->asset(keptPath, false));
    // These two lookups fill the cache, one with a hit and one with a miss, for the steps that
    // follow.
    EXPECT_FALSE(bridge->asset(gonePath, false));
    // The item exists again, yet the next plain lookup must still miss: the remembered answer wins
    // over the disk.
    open()->recover(gone);
    EXPECT_FALSE(bridge->asset(gonePath, false)) << "the miss is remembered";
    EXPECT_TRUE(bridge->asset(gonePath, true)) << "fresh looks again";
    // Now the reverse: the item is gone while the remembered answer from the fresh lookup says it
    // is there.
    open()->perform(removal);
    EXPECT_TRUE(bridge->asset(gonePath, false)) << "the fresh answer is remembered";
    bridge->resetCache();
    EXPECT_FALSE(bridge->asset(gonePath, false));

    // The file of an asset maps to it; without access nothing is answered, cached or not.
    EXPECT_EQ(bridge->asset(originalFile(kept), false)->id, kept);
    // The asset was found and remembered just above, so a miss here means that access is checked
    // before the cache.
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    EXPECT_FALSE(bridge->asset(keptPath, false));
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("authorized"));

    // A deletion through the bridge empties the cache.
    open()->recover(gone);
    // Still the miss remembered after resetCache(), although the item has been recovered.
    EXPECT_FALSE(bridge->asset(gonePath, false));
    confirmer.answers = {true};
    // Deletes the other item. That the recovered one is found afterwards shows the whole cache is
    // emptied and not just the entry of what was deleted.
    TestEnv::waitFor(bridge->removeIDs({kept}));
    EXPECT_TRUE(bridge->asset(gonePath, false));
}

TEST_F(FolderLibraryTest, PreviewsAreExportedOncePerRenditionFromTheRightResource) {
    // An edited item has two resources, and the preview has to come from the edit; the bytes
    // differ so that a mix-up shows.
    photolib::NewAsset edited;
    edited.edited = writeFile(dir + QStringLiteral("/render.jpg"), "the edit");
    photolib::NewAsset editedVideo;
    editedVideo.mediaType = MediaType::video;
    editedVideo.edited = writeFile(dir + QStringLiteral("/render.mov"), "the video edit");
    const struct {
        QString name;
        photolib::NewAsset asset;
        QByteArray shown;
        // The resource type's number as it stands in the preview's name: 1 and 2 for the plain
        // photo and video, 5 and 6 for their edits.
        int type;
    } cases[] = {
        {QStringLiteral("plain.jpg"), {}, "plain photo", 1},
        {QStringLiteral("edited.jpg"), edited, "the edit", 5},
        {QStringLiteral("clip.mov"), {}, "plain video", 2},
        {QStringLiteral("cut.mov"), editedVideo, "the video edit", 6},
    };
    for (const auto& c : cases) {
        const QString id = add(c.name,
                               c.name == QLatin1String("plain.jpg") ? "plain photo"
                               : c.name.endsWith(".mov")            ? "plain video"
                                                                    : "original",
                               c.asset);
        const QUrl first = TestEnv::waitFor(bridge->previewFile(photosPath(id, c.name)));
        EXPECT_EQ(readFile(first.toLocalFile()), c.shown) << c.name.toStdString();
        // Whole seconds, so two modification times within the same second give the same stamp.
        const QString stamp = QString::number(open()->asset(id)->modified.toSecsSinceEpoch());
        // Name made of identifier, resource type and stamp. Slashes in the identifier become
        // underscores, so it stays one file name: U/L0/001 of type 5 gives U_L0_001-5-STAMP.jpg.
        EXPECT_EQ(first.fileName(), QString(id).replace(QLatin1Char('/'), QLatin1Char('_')) +
                                        QLatin1Char('-') + QString::number(c.type) + QLatin1Char('-') +
                                        stamp + c.name.mid(c.name.lastIndexOf(QLatin1Char('.'))));
        // A second request gives the same file; the count after the loop shows that eight requests
        // left four files.
        EXPECT_EQ(TestEnv::waitFor(bridge->previewFile(photosPath(id, c.name))), first);
    }
    EXPECT_EQ(QDir(bridge->previewsFolder()).entryList(QDir::Files).size(), 4) << "one export each";

    // An edit changes the modification time: a new preview beside the old one.
    const QString id = add(QStringLiteral("later.jpg"), "before the edit");
    const QUrl before = TestEnv::waitFor(bridge->previewFile(photosPath(id, QStringLiteral("later.jpg"))));
    {
        sqlite3* db = nullptr;
        // The edit is written straight into the database, as if another program had made it.
        ASSERT_EQ(SqliteCode{sqlite3_open(
                      QFile::encodeName(root + QStringLiteral("/database/photos.sqlite")).constData(), &db)},
                  SqliteCode{SQLITE_OK});
        // The part before the first slash names the files: the render lies in a folder called
        // after its first character.
        const QString uuid = id.section(QLatin1Char('/'), 0, 0);
        // Adds 5000 ms, which moves the stamp in whole seconds by 5, and a resource of type 5.
        // Both go into the preview's name, so it can't fall on the old one.
        const QByteArray sql =
            QStringLiteral(
                "UPDATE assets SET adjusted = 1, modified_ms = modified_ms + 5000 WHERE id = '%1';"
                "INSERT INTO resources VALUES('%1', 1, 5, 'FullSizeRender.jpg', 'image/jpeg', "
                "'renders/%2/%3_full.jpg');")
                .arg(id, uuid.left(1), uuid)
                .toUtf8();
        ASSERT_EQ(SqliteCode{sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr)},
                  SqliteCode{SQLITE_OK});
        sqlite3_close(db);
        // Must be the very path inserted above, otherwise the record would point to nothing.
        writeFile(root + QStringLiteral("/renders/") + uuid.left(1) + QLatin1Char('/') + uuid +
                      QStringLiteral("_full.jpg"),
                  "after the edit");
    }
    // The bridge still remembers the item as it was before the edit and would answer with the old
    // preview.
    bridge->resetCache();
    const QUrl after = TestEnv::waitFor(bridge->previewFile(photosPath(id, QStringLiteral("later.jpg"))));
    EXPECT_NE(after, before);
    EXPECT_EQ(readFile(after.toLocalFile()), "after the edit");
    // A preview already handed out keeps its content, so a viewer showing it is not disturbed.
    EXPECT_EQ(readFile(before.toLocalFile()), "before the edit");
}

TEST_F(FolderLibraryTest, ThumbnailsShowTheCurrentRendition) {
    // An edited photo shows its edit (green), not its original (red); a photo only in the
    // cloud is read as a download would; a video gives a still.
    const QString red = dir + QStringLiteral("/red.jpg");
    const QString green = dir + QStringLiteral("/green.jpg");
    // Original and edit have the same size and differ in colour alone, so the colour tells which
    // one was drawn.
    ASSERT_TRUE(fixtures::writeImage(red, fixtures::ramp(800, 400, Qt::red)));
    ASSERT_TRUE(fixtures::writeImage(green, fixtures::ramp(800, 400, Qt::green)));
    photolib::NewAsset edited;
    edited.edited = green;
    const QString editedID = add(QStringLiteral("edited.jpg"), readFile(red), edited);
    photolib::NewAsset far;
    far.cloudOnly = true;
    const QString farID = add(QStringLiteral("far.jpg"), readFile(red), far);
    const QString clip = dir + QStringLiteral("/clip.mov");
    ASSERT_TRUE(fixtures::writeClip(clip, 1.0));
    const QString clipID = add(QStringLiteral("clip.mov"), readFile(clip));

    // The right end of the ramp is the colour at full strength.
    const auto rightColour = [](const QImage& image) {
        // Two pixels in from the edge and at half height, away from the border where scaling could
        // blend.
        return image.pixelColor(image.width() - 2, image.height() / 2);
    };
    const std::optional<QImage> shownEdit =
        TestEnv::waitFor(bridge->thumbnail(photosPath(editedID, QStringLiteral("edited.jpg")), 200));
    ASSERT_TRUE(shownEdit);
    // The limit applies to the longer side: 800 by 400 at 200 gives 200 by 100.
    EXPECT_EQ(shownEdit->size(), QSize(200, 100));
    // The margins leave room for what JPEG compression and scaling do to a pure colour.
    EXPECT_GT(rightColour(*shownEdit).green(), 200);
    EXPECT_LT(rightColour(*shownEdit).red(), 60);
    const std::optional<QImage> shownFar =
        TestEnv::waitFor(bridge->thumbnail(photosPath(farID, QStringLiteral("far.jpg")), 100));
    ASSERT_TRUE(shownFar);
    EXPECT_GT(rightColour(*shownFar).red(), 200);
    const std::optional<QImage> still =
        TestEnv::waitFor(bridge->thumbnail(photosPath(clipID, QStringLiteral("clip.mov")), 120));
    ASSERT_TRUE(still);
    // The clip's dimensions are not set here, so just the limit on the longer side can be checked.
    EXPECT_LE(std::max(still->width(), still->height()), 120);
    EXPECT_GT(still->width(), 0);

    // No asset, or no access: no picture, whatever is cached.
    EXPECT_FALSE(TestEnv::waitFor(bridge->thumbnail(
        photosPath(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001"), QStringLiteral("g.jpg")),
        100)));
    // The same picture at the same size was delivered above, so a cached copy would be at hand if
    // access were not asked first.
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    EXPECT_FALSE(
        TestEnv::waitFor(bridge->thumbnail(photosPath(editedID, QStringLiteral("edited.jpg")), 200)));
}

TEST_F(FolderLibraryTest, PreviewsOfUnknownItemsAndTheirFailures) {
    const QString gone = QStringLiteral("photos://0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001/a.jpg");
    // Returns the message of the error, or an empty string when nothing was thrown, which then
    // fails the comparison. Errors of other types pass through.
    const auto failure = [&](const QString& path) {
        try {
            TestEnv::waitFor(bridge->previewFile(path));
        } catch (const CoreError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(failure(gone), QStringLiteral("This item is no longer in your photo library"));
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    // The same path as before gets another message: without access the bridge doesn't claim that
    // the item is gone.
    EXPECT_EQ(failure(gone), QStringLiteral("Allow Photos access to preview, delete and shrink these"));
    EXPECT_EQ(failure(dir + QStringLiteral("/nothing.jpg")),
              QStringLiteral("Allow Photos access to preview, delete and shrink these"));

    // Readable files the library does not know: same-named files get copies of their own.
    const QString one = writeFile(dir + QStringLiteral("/x/Old.photoslibrary/originals/1/IMG.jpg"), "one");
    // Name and inner folders equal those of the first file and only x and y differ, so the copy's
    // name has to depend on the full path.
    const QString two = writeFile(dir + QStringLiteral("/y/Old.photoslibrary/originals/1/IMG.jpg"), "two");
    const QUrl a = TestEnv::waitFor(bridge->previewFile(one));
    const QUrl b = TestEnv::waitFor(bridge->previewFile(two));
    EXPECT_NE(a, b);
    EXPECT_EQ(readFile(a.toLocalFile()), "one");
    EXPECT_EQ(readFile(b.toLocalFile()), "two");
    EXPECT_TRUE(a.fileName().endsWith(QLatin1String(".jpg")));
    // The same source leads to the same copy, even after another file of that name was requested.
    EXPECT_EQ(TestEnv::waitFor(bridge->previewFile(one)), a);
}

TEST_F(FolderLibraryTest, PreviewsArePrunedAtTheFirstRequestOnly) {
    const QString id = add(QStringLiteral("a.jpg"), "aaa");
    const auto stale = [&](const QString& name) {
        // Stands directly in the previews folder, with a name that belongs to no item, so its age
        // is what decides.
        const QString path = writeFile(bridge->previewsFolder() + QLatin1Char('/') + name, "old");
        // Access and modification time both go back two days, so the file is old by whichever of
        // them is read.
        const struct utimbuf old { time(nullptr) - 2 * 86400, time(nullptr) - 2 * 86400 };
        utime(QFile::encodeName(path).constData(), &old);
        return path;
    };
    const QString early = stale(QStringLiteral("early"));
    const QString fresh = writeFile(bridge->previewsFolder() + QStringLiteral("/fresh"), "new");
    // The bridge's first preview request, the one that prunes; both files have to be in place
    // before it.
    TestEnv::waitFor(bridge->previewFile(photosPath(id, QStringLiteral("a.jpg"))));
    EXPECT_FALSE(QFile::exists(early));
    EXPECT_TRUE(QFile::exists(fresh));
    // As old as the first one but created after the pruning, so its survival shows that a second
    // request does not prune again.
    const QString late = stale(QStringLiteral("late"));
    TestEnv::waitFor(bridge->previewFile(photosPath(id, QStringLiteral("a.jpg"))));
    EXPECT_TRUE(QFile::exists(late));
}

TEST_F(FolderLibraryTest, PlayerItemsAndExportsWithoutTheNetwork) {
    const QString clip = add(QStringLiteral("clip.mov"), "video");
    const QString photo = add(QStringLiteral("a.jpg"), "photo");
    // A video plays from its original inside the library, with no copy made; the comparison is
    // with that file's own URL.
    EXPECT_EQ(TestEnv::waitFor(bridge->playerItem(photosPath(clip, QStringLiteral("clip.mov")))),
              std::optional<QUrl>(QUrl::fromLocalFile(originalFile(clip))));
    EXPECT_FALSE(TestEnv::waitFor(bridge->playerItem(photosPath(photo, QStringLiteral("a.jpg")))));

    photolib::NewAsset far;
    far.cloudOnly = true;
    // Added without `far`, so its original is local despite the name; farID below is the item that
    // is only in the cloud.
    const QString cloud = add(QStringLiteral("far.jpg"), "far");
    const photolib::Resource r = open()->asset(cloud)->resources.front();
    try {
        // The last argument forbids the network. A local original must be written all the same.
        TestEnv::waitFor(bridge->write(r, dir + QStringLiteral("/out.jpg"), false));
        SUCCEED();
    } catch (const PhotosError&) {
        ADD_FAILURE() << "a local original needs no network";
    }
    const QString farID = add(QStringLiteral("far2.jpg"), "far", far);
    try {
        TestEnv::waitFor(
            bridge->write(open()->asset(farID)->resources.front(), dir + QStringLiteral("/out2.jpg"), false));
        ADD_FAILURE() << "exported without the network";
    } catch (const PhotosError& e) {
        // Domain and code are checked together, since a code means something only within its
        // domain.
        EXPECT_EQ(e.domain(), PhotosError::Domain::photos);
        EXPECT_EQ(e.code(), PhotosError::networkAccessRequiredCode);
    }
}

// A record whose file lies outside the library, by "../" or through a linked folder, shows no
// thumbnail and plays nothing, although a picture and a clip stand where it points.
TEST_F(FolderLibraryTest, RecordsNamingFilesOutsideTheLibraryShowAndPlayNothing) {
    // Lies beside the library folder, so "../outside/" leads there from the library's root.
    const QString outside = dir + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(
        fixtures::writeImage(outside + QStringLiteral("/secret.jpg"), fixtures::ramp(400, 200, Qt::red)));
    ASSERT_TRUE(fixtures::writeClip(outside + QStringLiteral("/secret.mov"), 1.0));
    // The link itself stands inside "originals", so the path to it has no ".." and looks like any
    // other.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/originals/far")));
    const QString photo = add(QStringLiteral("a.jpg"), readFile(outside + QStringLiteral("/secret.jpg")));
    const QString clip = add(QStringLiteral("clip.mov"), readFile(outside + QStringLiteral("/secret.mov")));
    // The records as made show and play their own files.
    ASSERT_TRUE(TestEnv::waitFor(bridge->thumbnail(photosPath(photo, QStringLiteral("a.jpg")), 100)));
    // Without these two checks the refusals below would prove nothing, because a broken fixture
    // gives no picture either.
    ASSERT_TRUE(TestEnv::waitFor(bridge->playerItem(photosPath(clip, QStringLiteral("clip.mov")))));
    // One path leaves at once, one goes through "originals" first and then up twice, and one
    // follows the link. Testing the start of the text would catch just the first.
    for (const QString& way : {QStringLiteral("../outside/"), QStringLiteral("originals/../../outside/"),
                               QStringLiteral("originals/far/")}) {
        SCOPED_TRACE(way.toStdString());
        PhotoRecords::setResourceFile(root, photo, way + QStringLiteral("secret.jpg"));
        PhotoRecords::setResourceFile(root, clip, way + QStringLiteral("secret.mov"));
        // The bridge remembers the item with its former file, and the next lookup has to read the
        // changed record.
        bridge->resetCache();
        EXPECT_FALSE(TestEnv::waitFor(bridge->thumbnail(photosPath(photo, QStringLiteral("a.jpg")), 100)));
        EXPECT_FALSE(TestEnv::waitFor(bridge->thumbnail(photosPath(clip, QStringLiteral("clip.mov")), 100)));
        EXPECT_EQ(TestEnv::waitFor(bridge->playerItem(photosPath(clip, QStringLiteral("clip.mov")))),
                  std::nullopt);
    }
}

TEST_F(FolderLibraryTest, RemoveDeletesFoundItemsInOneConfirmedChange) {
    const QString a = add(QStringLiteral("a.jpg"), "aaaa");
    const QString b = add(QStringLiteral("b.jpg"), "bbbbbb");
    const QString gone =
        photosPath(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001"), QStringLiteral("g.jpg"));
    // Asked for now, because after the deletion the record it is read from is no longer found.
    const QString aFile = originalFile(a);

    // Nothing asked: an empty request, and every item while access is not granted.
    EXPECT_TRUE(TestEnv::waitFor(bridge->remove({})).entries.isEmpty());
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    // Without access the item is reported as missing, not as an error, and nobody is asked.
    EXPECT_EQ(TestEnv::waitFor(bridge->remove({{aFile, 0}})).missing, QStringList{aFile});
    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("authorized"));
    EXPECT_TRUE(confirmer.asked.isEmpty());

    // Declined: nothing changes.
    confirmer.answers = {false};
    try {
        TestEnv::waitFor(bridge->remove({{aFile, 0}}));
        ADD_FAILURE() << "deleted without a yes";
    } catch (const PhotosError& e) {
        // A refusal arrives as an error that cancelled() recognises, so callers can tell it from a
        // real failure.
        EXPECT_TRUE(PhotosLibrary::cancelled(e));
    }
    EXPECT_TRUE(open()->asset(a));

    confirmer.answers = {true};
    // Three requests of which two are found, one named by its file and one by its photos path. The
    // question therefore speaks of 2 items.
    const PhotosDeletion done = TestEnv::waitFor(
        bridge->remove({{aFile, 0}, {gone, 5}, {photosPath(b, QStringLiteral("b.jpg")), 0}}));
    EXPECT_EQ(confirmer.asked.last(),
              QStringLiteral("Delete 2 items from your photo library? [Delete/Cancel]"));
    EXPECT_EQ(done.missing, QStringList{gone});
    // The item named by its file gets 4, the length of "aaaa", although 0 was passed. The one
    // named by its photos path keeps the 0. Entries follow the order of the requests.
    EXPECT_EQ(done.entries, (QList<PhotosTrashEntry>{{photosPath(a, QStringLiteral("a.jpg")), aFile, 4},
                                                     {photosPath(b, QStringLiteral("b.jpg")),
                                                      photosPath(b, QStringLiteral("b.jpg")), 0}}));
    EXPECT_FALSE(open()->asset(a));
    EXPECT_FALSE(open()->asset(b));
    // The file moves to "Recently Deleted" under the same relative path, which is where recovery
    // can find it.
    EXPECT_EQ(readFile(root + QStringLiteral("/Recently Deleted/") + QDir(root).relativeFilePath(aFile)),
              "aaaa");

    // Without a confirmer a deletion counts as declined.
    const QString c = add(QStringLiteral("c.jpg"), "c");
    bridge->setConfirmer(nullptr);
    EXPECT_THROW(TestEnv::waitFor(bridge->removeIDs({c})), PhotosError);
    // The refusal must come before any change, so the item is still there.
    EXPECT_TRUE(open()->asset(c));
    bridge->setConfirmer(&confirmer);
    confirmer.answers = {true};
    // The unknown identifier is skipped and not counted, and it doesn't stop the other from being
    // deleted.
    EXPECT_EQ(TestEnv::waitFor(
                  bridge->removeIDs({c, QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001")})),
              1);
    // The script has run out, so a question would be declined and throw; returning 0 means none
    // was asked.
    EXPECT_EQ(TestEnv::waitFor(bridge->removeIDs({c})), 0) << "gone now, nothing asked";
}

TEST_F(FolderLibraryTest, ACopyOfTheLibraryIsNeverChanged) {
    const QString a = add(QStringLiteral("a.jpg"), "aaaa");
    const QString copy = dir + QStringLiteral("/Backup.photoslibrary");
    // Copies with "-a" so that the folder has the same contents and the same identifiers as the
    // library in use.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), root, copy}), 0);
    // The same relative path within the copy, so the identifier in the file name fits an item of
    // the real library and just the folder differs.
    const QString copied = copy + QLatin1Char('/') + open()->asset(a)->resources.front().file;
    ASSERT_TRUE(QFile::exists(copied));
    // A yes stands ready, so if the bridge did ask, the deletion would go through and the checks
    // below would fail.
    confirmer.answers = {true};
    const PhotosDeletion none = TestEnv::waitFor(bridge->remove({{copied, 0}}));
    EXPECT_EQ(none.missing, QStringList{copied});
    EXPECT_TRUE(confirmer.asked.isEmpty());
    EXPECT_TRUE(open()->asset(a));
    EXPECT_TRUE(QFile::exists(copied));
    FakeEncoder encoder;
    const auto stop = std::make_shared<StopFlag>();
    const PhotosShrinkResult r =
        TestEnv::waitFor(bridge->shrink(copied, 4, ShrinkEngine::photosEncoding(&encoder, {}, stop), stop));
    EXPECT_EQ(r.state, ShrinkEngine::State::skipped(
                           QStringLiteral("Not in your System Photo Library, so Photos can't change it")));
    // The item is turned away before any encoding work is spent on it.
    EXPECT_EQ(encoder.encodes, 0);
}

TEST_F(FolderLibraryTest, SkipRulesInTheirOrder) {
    // Builds an asset from just the properties the rules look at; the file name and path are
    // fillers.
    const auto asset = [](MediaType type, int subtypes, int source, bool burst, bool edited,
                          QList<ResourceType> resources, QString mime) {
        Asset a;
        a.mediaType = type;
        a.subtypes = subtypes;
        a.sourceType = source;
        // The rule needs a burst identifier that is there or not; its value does not matter.
        a.burstID = burst ? QStringLiteral("B") : QString();
        a.hasAdjustments = edited;
        for (const ResourceType t : resources)
            a.resources.append({t, QStringLiteral("x"), mime, QStringLiteral("f")});
        return a;
    };
    const int live = photolib::kSubtypeLivePhoto;
    const int user = photolib::kSourceUserLibrary;
    const auto photo = ResourceType::photo;
    const QString raw = QStringLiteral("image/x-canon-cr2");
    // Several rows break more than one rule at once, and the expected reason is that of the rule
    // checked first. The second row is shared, in a burst and edited, and is reported as shared.
    // Moving a rule changes the message a user gets.
    const struct {
        Asset asset;
        bool convertRaw;
        std::optional<QString> reason;
    } cases[] = {
        {asset(MediaType::image, 0, user, false, false, {photo}, QStringLiteral("image/jpeg")), false,
         std::nullopt},
        {asset(MediaType::image, 0, photolib::kSourceCloudShared, true, true, {photo}, {}), false,
         QStringLiteral("In a shared album: only its owner can change it")},
        {asset(MediaType::image, live, photolib::kSourceSynced, false, false, {photo}, {}), false,
         QStringLiteral("Synced from another device: change it there")},
        {asset(MediaType::image, live, user, true, true, {photo}, {}), false,
         QStringLiteral("Live Photo: its photo and video can't be shrunk together yet")},
        {asset(MediaType::video, 0, user, true, true, {photo}, {}), false,
         QStringLiteral("Part of a burst: shrink it after picking a favorite in Photos")},
        {asset(MediaType::image, 0, user, false, true, {photo, ResourceType::alternatePhoto}, {}), false,
         QStringLiteral("Edited in Photos: a new copy would lose the edits' undo history")},
        {asset(MediaType::audio, 0, user, false, false, {ResourceType::alternatePhoto}, {}), false,
         QStringLiteral("Not a photo or video")},
        {asset(MediaType::image, 0, user, false, false, {photo, ResourceType::alternatePhoto}, raw), true,
         QStringLiteral("RAW + JPEG pair: shrink it in Photos after keeping one")},
        {asset(MediaType::image, 0, user, false, false, {photo}, raw), false,
         QStringLiteral("RAW: turn on \u201cConvert RAW to HEIC\u201d in Shrink settings to include it")},
        {asset(MediaType::image, 0, user, false, false, {photo}, raw), true, std::nullopt},
        {asset(MediaType::image, 0, user, false, false, {photo}, QStringLiteral("image/x-unknown-thing")),
         false, std::nullopt},
        {asset(MediaType::image, 0, user, false, false, {}, {}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        // RAW is recognised by the MIME type: the same CR2 photo is skipped or accepted depending
        // on convertRaw, while an unknown image type is not taken for RAW.
        EXPECT_EQ(PhotosLibrary::skipReason(c.asset, c.convertRaw), c.reason)
            << c.reason.value_or("none").toStdString();
    }
}

TEST_F(FolderLibraryTest, FileComponentsAreSafe) {
    // A slash becomes an underscore and control characters vanish. What is then empty, or would
    // name the folder itself or its parent, becomes a single underscore.
    const struct {
        QString name;
        QString component;
    } cases[] = {
        {QStringLiteral("IMG_1.HEIC"), QStringLiteral("IMG_1.HEIC")},
        {QStringLiteral("a/b.jpg"), QStringLiteral("a_b.jpg")},
        {QString(), QStringLiteral("_")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("a\u0000b\nc\u007f.jpg"), QStringLiteral("abc.jpg")},
        {QStringLiteral("\n"), QStringLiteral("_")},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderPhotosLibrary::fileComponent(c.name), c.component);
    // Each of these characters takes two bytes, so a limit counted in characters would let the
    // name through.
    const QString longName = QString(200, QChar(0x00e9));  // 400 bytes in UTF-8
    const QString cut = FolderPhotosLibrary::fileComponent(longName);
    EXPECT_LE(cut.toUtf8().size(), 255);
    // 127 characters take 254 bytes and one more would make 256. The cut falls between characters,
    // never inside one.
    EXPECT_EQ(cut, QString(127, QChar(0x00e9)));
}

// --- shrinking in place

class ShrinkInPlaceTest : public FolderLibraryTest {
  protected:
    // The stop flag goes to the encoding and to the bridge alike, so setting it once reaches both.
    PhotosShrinkResult shrink(const QString& path, qint64 size, ShrinkOptions options = {}) {
        return TestEnv::waitFor(
            bridge->shrink(path, size, ShrinkEngine::photosEncoding(&encoder, options, stop), stop));
    }
    // The work folders left in the private temporary folder.
    QStringList workFolders() const {
        return QDir(PrivateTemp::folder().value_or(QString()))
            .entryList({QStringLiteral("corvane-photos-*")}, QDir::Dirs);
    }

    FakeEncoder encoder;
    // Can be replaced by a new flag within a test, since one that has been set is not cleared
    // here.
    std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
};

TEST_F(ShrinkInPlaceTest, SizesAndRefusalsDecideTheState) {
    using State = ShrinkEngine::State;
    const QString id = add(QStringLiteral("IMG_1.JPG"), QByteArray(1000, 'o'));
    const QString path = photosPath(id, QStringLiteral("IMG_1.JPG"));
    // The first and last rows stand on both sides of the limit: from 1000 bytes a result of 951 is
    // skipped and one of 950 accepted, so it has to come down to 95 percent. The encoder's own
    // refusal ends as failed, not as skipped.
    const struct {
        qint64 after;
        QString writtenExt;
        bool refuse;
        State::Kind kind;
        QString reason;
    } cases[] = {
        {951, {}, false, State::Kind::skipped, QStringLiteral("Already compact (951 bytes as HEIC)")},
        {0, {}, false, State::Kind::failed, QStringLiteral("Encoder produced no output")},
        {10, {}, true, State::Kind::failed, QStringLiteral("Nothing to gain")},
        {950, QStringLiteral("avif"), false, State::Kind::done, {}},
    };
    for (const auto& c : cases) {
        encoder.size = c.after;
        encoder.writtenExt = c.writtenExt;
        encoder.refuse = c.refuse;
        // The same item serves all rows, which works because shrinking adds a new item and leaves
        // the original in place.
        const PhotosShrinkResult r = shrink(path, 1000);
        EXPECT_EQ(r.state.kind, c.kind) << c.after;
        EXPECT_EQ(r.state.reason, c.reason);
        // A record ties a new item to its original, so it exists just when something was made.
        EXPECT_EQ(r.record.has_value(), c.kind == State::Kind::done);
        if (c.kind != State::Kind::done) continue;
        // The written file's extension names the new item, the original keeps its own name.
        const QString newID = r.state.output.section(QLatin1Char('/'), 2, 4);
        EXPECT_EQ(r.state.output, photosPath(newID, QStringLiteral("IMG_1.avif")));
        EXPECT_EQ(r.state.size, 950);
        EXPECT_EQ(r.record, (PhotosShrinkRecord{id, path}));
    }
    // Covers all four rows: the work folder is removed after a skip and a failure as well as after
    // a success.
    EXPECT_TRUE(workFolders().isEmpty());
    // The encoder was asked for HEIC, lossy, metadata kept, the item replaced.
    ASSERT_TRUE(encoder.seen);
    EXPECT_EQ(encoder.seen->output, ShrinkOutput::replace);
    EXPECT_EQ(encoder.seen->media.imageFormat, MediaSettings::ImageFormat::heic);
    EXPECT_FALSE(encoder.seen->media.lossless);
}

TEST_F(ShrinkInPlaceTest, BeforeIsTheExportOrTheJobSize) {
    // An empty original: before counts as 1, so nothing is small enough.
    const QString empty = add(QStringLiteral("empty.jpg"), QByteArray());
    // The smallest result that isn't an empty file. Against a size of 1 it saves nothing, so it is
    // skipped as compact; a size of 0 must not lead to another answer.
    encoder.size = 1;
    EXPECT_EQ(shrink(photosPath(empty, QStringLiteral("empty.jpg")), 0).state.reason,
              QStringLiteral("Already compact (1 byte as HEIC)"));
}

TEST_F(ShrinkInPlaceTest, StopsAndTheCloud) {
    const QString id = add(QStringLiteral("a.jpg"), QByteArray(1000, 'o'));
    // Set before the call, so the bridge finds it at its first check.
    stop->set();
    EXPECT_EQ(shrink(photosPath(id, QStringLiteral("a.jpg")), 1000).state,
              ShrinkEngine::State::skipped(QStringLiteral("Stopped")));
    EXPECT_EQ(encoder.encodes, 0) << "stopped after the export, before encoding";

    // The old flag stays set and would stop the following calls too.
    stop = std::make_shared<StopFlag>();
    photolib::NewAsset far;
    far.cloudOnly = true;
    const QString cloud = add(QStringLiteral("far.jpg"), QByteArray(1000, 'o'), far);
    EXPECT_EQ(shrink(photosPath(cloud, QStringLiteral("far.jpg")), 1000).state,
              ShrinkEngine::State::skipped(QStringLiteral(
                  "Only in the cloud: turn on \u201cDownload originals to shrink\u201d in Shrink settings")));
    // Neither the stop nor the missing download leaves a work folder behind.
    EXPECT_TRUE(workFolders().isEmpty());
    ShrinkOptions download;
    // The same item as above goes through once downloading is allowed, so the option alone made
    // the difference.
    download.media.photosDownload = true;
    EXPECT_EQ(shrink(photosPath(cloud, QStringLiteral("far.jpg")), 1000, download).state.kind,
              ShrinkEngine::State::Kind::done);

    defaults->set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    // This item is local and the flag is not set, so the refusal comes from access alone.
    EXPECT_EQ(shrink(photosPath(id, QStringLiteral("a.jpg")), 1000).state,
              ShrinkEngine::State::skipped(
                  QStringLiteral("Allow Photos access to preview, delete and shrink these")));
}

TEST_F(ShrinkInPlaceTest, TheNewItemKeepsWhatTheOriginalHad) {
    std::unique_ptr<photolib::Library> library = open();
    const photolib::Album trip = library->album(QStringLiteral("Trip"));
    const photolib::Album home = library->album(QStringLiteral("Home"));
    // Passing false makes an album that won't accept items through the library, so it can't be
    // listed in `albums` below.
    const photolib::Album smart = library->album(QStringLiteral("Smart"), false);
    photolib::NewAsset a;
    a.created = QDateTime(QDate(2023, 7, 14), QTime(18, 30), Qt::UTC);
    a.location = photolib::Location{45.5, 6.25};
    a.favorite = true;
    a.hidden = true;
    a.albums = {trip.id, home.id};
    const QString id = add(QStringLiteral("IMG_7.JPG"), QByteArray(1000, 'o'), a);
    // An album that stopped taking new items after the original went in.
    sqlite3* db = nullptr;
    // The membership is inserted directly, since the library itself would not add an item to that
    // album.
    sqlite3_open(QFile::encodeName(root + QStringLiteral("/database/photos.sqlite")).constData(), &db);
    const QByteArray sql =
        QStringLiteral("INSERT INTO album_assets VALUES('%1', '%2')").arg(smart.id, id).toUtf8();
    ASSERT_EQ(SqliteCode{sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr)},
              SqliteCode{SQLITE_OK});
    sqlite3_close(db);
    // Taken after the insertion, so the comparison at the end sees just what shrinking did.
    const Asset before = *open()->asset(id);
    const QByteArray originalBytes = readFile(originalFile(id));

    encoder.size = 400;
    // Names the item by its file and gives 0 as its size. The result of 400 bytes is accepted all
    // the same, because the size compared against is that of the exported original, 1000 bytes.
    const PhotosShrinkResult r = shrink(originalFile(id), 0);
    ASSERT_EQ(r.state.kind, ShrinkEngine::State::Kind::done) << r.state.reason.toStdString();
    const QString newID = *PhotosLibrary::localID(r.state.output);
    const std::optional<Asset> made = open()->asset(newID);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->created, a.created);
    EXPECT_EQ(made->location, a.location);
    EXPECT_TRUE(made->favorite && made->hidden);
    // The name keeps its stem and takes the extension of what the encoder wrote.
    EXPECT_EQ(made->resources.front().originalFilename, QStringLiteral("IMG_7.heic"));
    EXPECT_EQ(readFile(root + QLatin1Char('/') + made->resources.front().file), QByteArray(400, 'x'));
    // The third album is left out and the item is still made: an album that takes nothing new must
    // not make the whole change fail.
    EXPECT_EQ(open()->albumsOf(newID), (QList<photolib::Album>{trip, home}));
    EXPECT_EQ(open()->asset(id), before) << "the original is untouched";
    EXPECT_EQ(readFile(originalFile(id)), originalBytes);
    // The record holds the photos path although the request used a file path, so it does not
    // depend on where the library folder lies.
    EXPECT_EQ(r.record, (PhotosShrinkRecord{id, photosPath(id, QStringLiteral("IMG_7.JPG"))}));
}

}  // namespace

// The library's database is SQLite's alone while the bridge has it open: a thumbnail or a type
// sniffed from it in the process would close a descriptor of it and so drop SQLite's locks.
TEST_F(FolderLibraryTest, TheOpenLibrarysDatabaseIsKeptFromTheProcesssReaders) {
    const QString id = add(QStringLiteral("a.jpg"), "aaa");
    const QString db = root + QStringLiteral("/database/photos.sqlite");
    // The length is given because the header's sixteenth byte is a zero, at which a plain
    // conversion from the literal would stop.
    const QByteArray header("SQLite format 3\0", 16);
    // The bridge was built in SetUp but has not opened the library yet; the lookup on the next
    // line does that.
    EXPECT_FALSE(OwnFiles::isOwn(db));
    ASSERT_TRUE(bridge->asset(photosPath(id, QStringLiteral("a.jpg")), false));
    EXPECT_TRUE(OwnFiles::isOwn(db));
    // The reader gives nothing for a file marked as own, although it exists and has a header to
    // read.
    EXPECT_TRUE(AccessTime::head(QFile::encodeName(db), 16).isEmpty()) << "a reader opened the database";
    // SQLite itself still opens it.
    EXPECT_TRUE(open()->asset(id).has_value());
    // Destroying the bridge closes the database and lifts the mark, after which the same read
    // returns the 16 bytes. The empty answer above was therefore a refusal and not a wrong path.
    bridge.reset();
    EXPECT_FALSE(OwnFiles::isOwn(db));
    EXPECT_EQ(AccessTime::head(QFile::encodeName(db), 16), header);
}

// MediaKind: the kind of a path from its extension, as one table, and the readable file of a
// path (the path itself, or the library's export for an unreadable Photos item).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "../state/FakePhotosLibrary.h"
#include "MediaKind.h"
#include "TestMain.h"

namespace {

// One path and the answers expected for it. The rows below are filled in by position, so the order
// of the flags matters.
struct KindCase {
    const char* path;
    bool video, picture, audio, raw, animated, motion;
};

// Puts every path through all six questions, so a wrong extra answer is caught as well as a
// missing one. In the table each raw file is also a picture, and motion is true exactly where
// video or animated is.
TEST(MediaKindTest, ClassifiesByExtensionThenByType) {
    const KindCase cases[] = {
        // path                        video  pict   audio  raw    anim   motion
        {"/a/b.jpg", false, true, false, false, false, false},
        {"/x/IMG_0001.JPG", false, true, false, false, false, false},
        {"photos://UUID/L0/001/IMG_2.HEIC", false, true, false, false, false, false},
        {"/a/photo.dng", false, true, false, true, false, false},
        {"/a/photo.DNG", false, true, false, true, false, false},
        {"/a/p.avif", false, true, false, false, false, false},
        {"/a/clip.MOV", true, false, false, false, false, true},
        {"/a/clip.mkv", true, false, false, false, false, true},
        {"/a/clip.webm", true, false, false, false, false, true},
        {"/a/a.mk3d", true, false, false, false, false, true},  // by its MIME type
        {"/a/a.gif", false, true, false, false, true, true},
        {"/a/a.webp", false, true, false, false, true, true},
        {"/a/a.png", false, true, false, false, true, true},
        {"/a/a.apng", false, true, false, false, true, true},
        {"/a/seq.heics", false, true, false, false, false, false},
        {"/a/song.mp3", false, false, true, false, false, false},
        {"/a/song.mka", false, false, true, false, false, false},  // audio by type
        {"/a/shot.xcf", false, true, false, false, false, false},  // image by type
        {"/a/shot.nrw", false, true, false, true, false, false},
        {"/a/shot.kdc", false, true, false, true, false, false},
        {"/a/doc.pdf", false, false, false, false, false, false},
        {"/a/noext", false, false, false, false, false, false},
        {"/a.jpg/noext", false, false, false, false, false, false},  // the dot of a folder
        {"/a/trailing.", false, false, false, false, false, false},
        {"/a/x.zzqq", false, false, false, false, false, false},  // unknown to everyone
        {"", false, false, false, false, false, false},
    };
    for (const KindCase& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // Names the path in the message of a failing check, as the line number is the same for
        // every row.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MediaKind::isVideo(path), c.video);
        EXPECT_EQ(MediaKind::isPicture(path), c.picture);
        EXPECT_EQ(MediaKind::isAudio(path), c.audio);
        EXPECT_EQ(MediaKind::isRaw(path), c.raw);
        EXPECT_EQ(MediaKind::isAnimated(path), c.animated);
        EXPECT_EQ(MediaKind::isMotion(path), c.motion);
    }
}

// Checks both the answers and which paths the library was asked for; the fake notes these in
// `exported`.
TEST(MediaKindTest, ReadableFileIsThePathOrTheLibraryExport) {
    fake::FakePhotosLibrary library;
    const QString dir = TestEnv::freshDir(QStringLiteral("readable"));
    const QString plain = dir + QStringLiteral("/a.jpg");
    // An empty file will do, since only its being readable counts here.
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A readable file inside a library folder is its own answer; the library is not asked.
    const QString inLibrary = dir + QStringLiteral("/L.photoslibrary/originals/0/x.jpg");
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/L.photoslibrary/originals/0")));
    QFile g(inLibrary);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.close();
    // Two Photos items that differ in one respect: only the first gets a preview below, so the
    // second stands for an export that fails.
    const QString item = QStringLiteral("photos://0A2B3C4D-0000-0000-0000-000000000001/L0/001/a.jpg");
    const QString gone = QStringLiteral("photos://0A2B3C4D-0000-0000-0000-000000000002/L0/001/b.jpg");
    // The export of the item leads to the plain file, which is why that path is the expected
    // answer further down.
    library.previews[item] = QUrl::fromLocalFile(plain);

    EXPECT_EQ(TestEnv::waitFor(MediaKind::readableFile(plain, library)), std::optional<QString>(plain));
    EXPECT_EQ(TestEnv::waitFor(MediaKind::readableFile(inLibrary, library)),
              std::optional<QString>(inLibrary));
    EXPECT_TRUE(library.exported.isEmpty());
    EXPECT_EQ(TestEnv::waitFor(MediaKind::readableFile(item, library)), std::optional<QString>(plain));
    EXPECT_EQ(TestEnv::waitFor(MediaKind::readableFile(gone, library)), std::nullopt);
    EXPECT_EQ(TestEnv::waitFor(MediaKind::readableFile(dir + QStringLiteral("/missing.jpg"), library)),
              std::nullopt);
    // Both items were asked for once and in order, the failed one included. The missing ordinary
    // file is not in the list: a plain path that can't be read is no reason to ask the library.
    EXPECT_EQ(library.exported, QStringList({item, gone}));
}

}  // namespace

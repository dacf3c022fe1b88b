// Plenko's own reads of a user's file leave its access time as it was: each path that reads
// pictures, videos, songs and documents (thumbnails, previews, media facts, photo analysis,
// the similar-photo hashes, the shrink pixel reader) is run on a file whose access time lies
// before its last change, which a relatime mount moves on the next read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <functional>
#include <memory>

#include "../media/MediaFixtures.h"
#include "AccessTime.h"
#include "AccessTimes.h"
#include "Fingerprints.h"
#include "FrameGrabber.h"
#include "ImagePixels.h"
#include "MediaMeta.h"
#include "TestMain.h"
#include "ThumbStore.h"
#include "VipsBridge.h"
#include "VisualAnalyzer.h"

namespace {

constexpr time_t kDay = 86400;

timespec accessedOf(const QString& path) {
    return AccessTimes::of(path);
}

void makeOld(const QString& path) {
    ASSERT_TRUE(AccessTimes::makeOld(path)) << path.toStdString();
}

class ReadsKeepAccessTime : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("atime"));
        if (!AccessTimes::moveOnRead(dir)) GTEST_SKIP() << "the temporary folder is mounted noatime";
        ASSERT_TRUE(fixtures::writeImage(jpeg(), fixtures::scene(1, 800, 600)));
        ASSERT_TRUE(fixtures::writeImage(png(), fixtures::scene(2, 300, 200), "PNG"));
        ASSERT_TRUE(fixtures::writeClip(clip(), 1.0));
        ASSERT_TRUE(fixtures::writeMp3(song(), {}));
        ASSERT_TRUE(fixtures::writePdf(pdf()));
    }
    QString jpeg() const { return dir + QStringLiteral("/photo.jpg"); }
    QString png() const { return dir + QStringLiteral("/drawing.png"); }
    QString clip() const { return dir + QStringLiteral("/clip.mp4"); }
    QString song() const { return dir + QStringLiteral("/song.mp3"); }
    QString pdf() const { return dir + QStringLiteral("/paper.pdf"); }

    // Runs `read` on the file made old and expects its access and status-change times unchanged
    // to the nanosecond: a read that moved the access time and put it back left a new status-change
    // time, which backups take for a changed file.
    // With `putBack`, the reads are another program's, which a keeper puts back: only the access
    // time is as it was then.
    void expectKept(const QString& what, const QString& path, const std::function<void()>& read,
                    bool putBack = false) {
        makeOld(path);
        const AccessTimes::Times before = AccessTimes::timesOf(path);
        read();
        const AccessTimes::Times after = AccessTimes::timesOf(path);
        EXPECT_TRUE(AccessTimes::same(before.accessed, after.accessed))
            << what.toStdString() << " moved the access time of " << path.toStdString() << " by "
            << (after.accessed.tv_sec - before.accessed.tv_sec) << " s";
        if (!putBack) {
            EXPECT_TRUE(AccessTimes::same(before.changed, after.changed))
                << what.toStdString() << " changed the status-change time of " << path.toStdString();
        }
    }

    QString dir;
};

}  // namespace

TEST_F(ReadsKeepAccessTime, APlainReadMovesItHere) {
    // The fixture shows the fault: another program's read moves the time; a plain read of this
    // process (through the library that adds O_NOATIME) does not.
    makeOld(png());
    expectKept(QStringLiteral("a plain read"), png(),
               [&] { EXPECT_FALSE(TestEnv::readFile(png()).isEmpty()); });
    makeOld(jpeg());
    const timespec before = accessedOf(jpeg());
    EXPECT_GT(AccessTimes::readAsAnotherProgram(jpeg()), 0);
    EXPECT_GT(accessedOf(jpeg()).tv_sec, before.tv_sec);
}

TEST_F(ReadsKeepAccessTime, OpenForReadingReadsWithoutMovingIt) {
    expectKept(QStringLiteral("AccessTime::head"), jpeg(), [&] {
        EXPECT_EQ(AccessTime::head(QFile::encodeName(jpeg()), 3), QByteArray("\xff\xd8\xff"));
    });
    EXPECT_EQ(AccessTime::openForReading(dir + QStringLiteral("/missing")), -1);
    // A read by someone else between a keeper's start and end is put back, the file's
    // modification time left as it is.
    makeOld(png());
    struct stat st {};
    ::stat(QFile::encodeName(png()).constData(), &st);
    {
        const AccessTime::Keeper kept(png());
        EXPECT_GT(AccessTimes::readAsAnotherProgram(png()), 0);
    }
    struct stat now {};
    ::stat(QFile::encodeName(png()).constData(), &now);
    EXPECT_EQ(now.st_atim.tv_sec, st.st_atim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_sec, st.st_mtim.tv_sec);
}

// Whether anything but the keepers has a file open: a descriptor opened by name counts until it
// is closed, the keeper's own never, and a missing file has none.
TEST_F(ReadsKeepAccessTime, OpenElsewhereSeesOtherDescriptorsOnly) {
    EXPECT_FALSE(AccessTime::openElsewhere(jpeg()));
    const AccessTime::Keeper kept(jpeg());
    EXPECT_FALSE(AccessTime::openElsewhere(jpeg())) << "the keeper's own descriptor counted";
    {
        QFile reader(jpeg());
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        EXPECT_TRUE(AccessTime::openElsewhere(jpeg()));
        EXPECT_FALSE(AccessTime::openElsewhere(png()));
    }
    EXPECT_FALSE(AccessTime::openElsewhere(jpeg()));
    EXPECT_FALSE(AccessTime::openElsewhere(dir + QStringLiteral("/missing")));
}

// Two keepers of one file whose stretches overlap (a thumbnail made while the photo analysis
// reads the picture): the second starts after the first one's read moved the time, yet the time
// put back is the one from before both, whichever ends first.
TEST_F(ReadsKeepAccessTime, OverlappingKeepersPutBackTheFirstTime) {
    for (const bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst ? "the first ends first" : "the second ends first");
        expectKept(
            QStringLiteral("overlapping keepers"), jpeg(),
            [&] {
                auto first = std::make_unique<AccessTime::Keeper>(jpeg());
                EXPECT_GT(AccessTimes::readAsAnotherProgram(jpeg()), 0);
                auto second = std::make_unique<AccessTime::Keeper>(QStringList{jpeg(), png()});
                (firstEndsFirst ? first : second).reset();
                EXPECT_GT(AccessTimes::readAsAnotherProgram(jpeg()), 0);
                first.reset();
                second.reset();
            },
            true);
    }
    // The file's record goes with its last keeper: a new keeper reads the time afresh.
    makeOld(jpeg());
    EXPECT_GT(AccessTimes::readAsAnotherProgram(jpeg()), 0);
    const timespec moved = accessedOf(jpeg());
    { const AccessTime::Keeper kept(jpeg()); }
    EXPECT_EQ(accessedOf(jpeg()).tv_sec, moved.tv_sec);
}

// While a keeper still holds files a read moved, their times can be put back at once (before
// the index reads their last use): the file named, the files held below a folder named, and no
// file outside them, not even one whose folder's name starts with the named folder's.
TEST_F(ReadsKeepAccessTime, HeldTimesPutBackBeforeTheKeeperEnds) {
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("album/inner")) &&
                QDir(dir).mkpath(QStringLiteral("album 2")));
    const QString inAlbum = dir + QStringLiteral("/album/inner/photo.jpg");
    const QString beside = dir + QStringLiteral("/album 2/photo.jpg");
    ASSERT_TRUE(QFile::copy(jpeg(), inAlbum) && QFile::copy(jpeg(), beside));
    struct Case {
        const char* name;
        QString named;  // what is put back
        QString held;   // a file held and read
        bool putBack;
    };
    const Case cases[] = {
        {"the file named", png(), png(), true},
        {"a file below the folder named", dir + QStringLiteral("/album"), inAlbum, true},
        {"a file beside the folder named", dir + QStringLiteral("/album"), beside, false},
        {"a file not named", jpeg(), png(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeOld(c.held);
        const timespec before = accessedOf(c.held);
        const AccessTime::Keeper kept(c.held);
        EXPECT_GT(AccessTimes::readAsAnotherProgram(c.held), 0);
        ASSERT_GT(accessedOf(c.held).tv_sec, before.tv_sec);
        AccessTime::putBackKept({c.named});
        EXPECT_EQ(accessedOf(c.held).tv_sec == before.tv_sec, c.putBack);
    }
}

// A keeper whose file was moved away before it ended (a preview begun before the file went to
// the Trash) put the time back by the old name: it found nothing there, so the file came back
// from the Trash looking opened just now, or it set the time of another file now at that name.
TEST_F(ReadsKeepAccessTime, AFileMovedWhileHeldGetsItsTimeBackWhereItIsNow) {
    const QString moved = dir + QStringLiteral("/moved.png");
    makeOld(png());
    const timespec before = accessedOf(png());
    const time_t now = ::time(nullptr);
    {
        const AccessTime::Keeper kept(png());
        EXPECT_GT(AccessTimes::readAsAnotherProgram(png()), 0);
        ASSERT_TRUE(QFile::rename(png(), moved));
        // Another file under the old name, with a time of its own.
        ASSERT_TRUE(QFile::copy(jpeg(), png()));
        const timespec times[2] = {{now - 3 * kDay, 0}, {now - 4 * kDay, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(png()).constData(), times, 0), 0);
        ASSERT_GT(accessedOf(moved).tv_sec, before.tv_sec);
    }
    EXPECT_EQ(accessedOf(moved).tv_sec, before.tv_sec);
    EXPECT_EQ(accessedOf(png()).tv_sec, now - 3 * kDay);
}

// A file of someone else (a shared folder's photo) cannot be opened with O_NOATIME, and its access
// time cannot be set back: the time the read left is noted, one line with the file's device and
// inode, for the last-used reader to take for no use. Run as another user (nobody) on a file of
// root's, in a child process.
TEST_F(ReadsKeepAccessTime, TheTimeAReadLeftOnAFileOfSomeoneElseIsNoted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read a file of another user as nobody";
    char shared[] = "/tmp/plenko-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(shared), nullptr);
    const QString folder = QString::fromLocal8Bit(shared);
    const auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    ASSERT_EQ(::chmod(shared, 0755), 0);
    const QString photo = folder + QStringLiteral("/DSC_0122_web.jpg");
    ASSERT_TRUE(QFile::copy(jpeg(), photo));
    ASSERT_TRUE(QFile::setPermissions(
        photo, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString data = folder + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Plenko")));
    const QByteArray notes = QFile::encodeName(data + QStringLiteral("/Plenko/own-reads"));
    ASSERT_EQ(::chown(QFile::encodeName(data + QStringLiteral("/Plenko")).constData(), 65534, 65534), 0);
    makeOld(photo);
    const timespec before = accessedOf(photo);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
        {
            const AccessTime::Keeper kept(photo);
            if (AccessTime::head(QFile::encodeName(photo), 4096).size() != 4096) ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child " << TestEnv::howItEnded(status)
        << " (3: it could not become nobody, 4: its read of the photo as nobody gave less than 4096 bytes)";

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &st), 0);
    ASSERT_GT(st.st_atim.tv_sec, before.tv_sec) << "the read as nobody did not move the access time";
    QFile noted(QString::fromLocal8Bit(notes));
    ASSERT_TRUE(noted.open(QIODevice::ReadOnly)) << "nothing was noted";
    EXPECT_EQ(noted.readAll(), QByteArray::number(quint64(st.st_dev)) + ' ' +
                                   QByteArray::number(quint64(st.st_ino)) + ' ' +
                                   QByteArray::number(qint64(st.st_atim.tv_sec)) + ' ' +
                                   QByteArray::number(qint64(st.st_atim.tv_nsec)) + '\n');
}

TEST_F(ReadsKeepAccessTime, ThumbnailsPreviewsAndMediaFacts) {
    for (const QString& path : {jpeg(), png(), clip(), song(), pdf()}) {
        expectKept(QStringLiteral("previewImage"), path,
                   [&] { TestEnv::waitFor(ThumbStore::previewImage(path, 128)); });
    }
    expectKept(QStringLiteral("loaderOf"), jpeg(),
               [&] { EXPECT_EQ(VipsBridge::loaderOf(QFile::encodeName(jpeg())), "jpegload"); });
    expectKept(QStringLiteral("thumbnailFile"), png(),
               [&] { EXPECT_TRUE(VipsBridge::thumbnailFile(png(), 64).has_value()); });
    expectKept(QStringLiteral("imageIOThumbnail"), jpeg(),
               [&] { EXPECT_TRUE(ThumbStore::imageIOThumbnail(jpeg(), 64).has_value()); });
    expectKept(QStringLiteral("MediaMeta::readImage"), jpeg(),
               [&] { EXPECT_EQ(MediaMeta::readImage(jpeg()).width, 800); });
    FFmpegFrameGrabber grabber;
    expectKept(QStringLiteral("probe"), clip(),
               [&] { EXPECT_TRUE(TestEnv::waitFor(grabber.probe(clip())).playable); });
    expectKept(QStringLiteral("frame"), clip(),
               [&] { EXPECT_TRUE(TestEnv::waitFor(grabber.frame(clip(), 0.2, 64)).has_value()); });
    expectKept(QStringLiteral("animatedFrameCount"), png(),
               [&] { EXPECT_EQ(ThumbStore::animatedFrameCount(png()), 1); });
}

TEST_F(ReadsKeepAccessTime, PhotoAnalysisAndSimilarPhotos) {
    expectKept(QStringLiteral("VisualAnalyzer::look"), jpeg(), [&] {
        EXPECT_TRUE(
            TestEnv::waitFor(VisualAnalyzer::look(jpeg(), false, QStringLiteral("k"), nullptr)).has_value());
    });
    expectKept(QStringLiteral("VisualAnalyzer::look (video)"), clip(),
               [&] { TestEnv::waitFor(VisualAnalyzer::look(clip(), true, QStringLiteral("k"), nullptr)); });
    for (const QString& path : {jpeg(), png()}) {
        expectKept(QStringLiteral("imageThumbnail"), path,
                   [&] { EXPECT_TRUE(Fingerprints::imageThumbnail(path, 32).has_value()); });
        expectKept(QStringLiteral("hashImage"), path,
                   [&] { EXPECT_TRUE(Fingerprints::hashImage(path).hash.has_value()); });
        expectKept(QStringLiteral("pixelHash"), path,
                   [&] { EXPECT_TRUE(Fingerprints::pixelHash(path).has_value()); });
        expectKept(QStringLiteral("pixelSize"), path,
                   [&] { EXPECT_TRUE(Fingerprints::pixelSize(path).has_value()); });
    }
}

TEST_F(ReadsKeepAccessTime, TheShrinkPixelReader) {
    for (const QString& path : {jpeg(), png()}) {
        expectKept(QStringLiteral("ImagePixels::header"), path, [&] { ImagePixels::header(path); });
        expectKept(QStringLiteral("ImagePixels::decode"), path, [&] {
            const ImagePixels::Header h = ImagePixels::header(path);
            EXPECT_NE(ImagePixels::decode(path, h, 100), nullptr);
            EXPECT_NE(ImagePixels::decode(path, h, 0), nullptr);
        });
        expectKept(QStringLiteral("ImagePixels::digestOfFile"), path,
                   [&] { EXPECT_TRUE(ImagePixels::digestOfFile(path).has_value()); });
    }
}

// JPEG XL, the default output, which Debian's libvips flags untrusted: known by its first
// bytes, the pixel reader reads it back, and its pixels are those it was made from.
TEST(ShrinkPixelReader, ReadsTheJpegXLItWrites) {
    const QString dir = TestEnv::freshDir(QStringLiteral("jxl"));
    const QString png = dir + QStringLiteral("/source.png");
    ASSERT_TRUE(fixtures::writeImage(png, fixtures::scene(3, 320, 240), "PNG"));
    const QString jxl = dir + QStringLiteral("/out.jxl");
    const int status =
        QProcess::execute(QStringLiteral("cjxl"),
                          {QStringLiteral("--quiet"), QStringLiteral("-d"), QStringLiteral("0"), png, jxl});
    if (status < 0) GTEST_SKIP() << "cjxl is not installed";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(VipsBridge::loaderOf(QFile::encodeName(jxl)), "jxlload");
    const ImagePixels::Header header = ImagePixels::header(jxl);
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 240);
    EXPECT_TRUE(ImagePixels::decodesAt(jxl, 320, 240));
    EXPECT_EQ(ImagePixels::digestOfFile(jxl), ImagePixels::digestOfFile(png));
    // A file the engine does not write, with a loader libvips flags untrusted, stays refused.
    const QString ppm = dir + QStringLiteral("/other.ppm");
    ASSERT_TRUE(fixtures::writeImage(ppm, fixtures::scene(4, 16, 16), "PPM"));
    EXPECT_THROW(ImagePixels::header(ppm), std::exception);
}

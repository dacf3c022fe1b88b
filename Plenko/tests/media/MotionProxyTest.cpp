// What the hover preview plays, with a logging fake ffmpeg and a fake ffprobe in ~/.local/bin
// (the fake ffprobe answers a file's own contents as its JSON, so a test "video" names its
// codec): a video the player decodes plays from the file without a run; another gets one
// proxy, reused later; a small proxy is made again and replaced in one rename; a failed or
// cancelled run leaves no file; a cancel while queued gives the slot back; non-videos run
// nothing; Photos items play the library's video, else a readable library file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FFmpegGate.h"
#include "FakePhotosLibrary.h"
#include "FrameGrabber.h"
#include "MediaInput.h"
#include "TestMain.h"
#include "ThumbStore.h"

namespace {

using namespace std::chrono_literals;

const QByteArray kH264 = R"({"streams":[{"codec_type":"audio","codec_name":"aac"},
                                         {"codec_type":"video","codec_name":"h264"}]})";
const QByteArray kProRes = R"({"streams":[{"codec_type":"video","codec_name":"prores"}]})";

void writeTool(const QString& path, const QString& script) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script.toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class MotionProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("videos"));
        log = dir + QStringLiteral("/ffmpeg.log");
        mode = dir + QStringLiteral("/ffmpeg.mode");
        const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
        QDir().mkpath(bin);
        ffmpeg = bin + QStringLiteral("/ffmpeg");
        ffprobe = bin + QStringLiteral("/ffprobe");
        // Logs its arguments; writes 4000 bytes to its last argument, or fails after a partial
        // file, or sleeps until it is stopped.
        writeTool(ffmpeg, QStringLiteral("#!/bin/sh\n"
                                         "echo \"$*\" >> '%1'\n"
                                         "eval out=\\${$#}\n"
                                         "case \"$(cat '%2' 2>/dev/null)\" in\n"
                                         "  fail) printf partial > \"$out\"; exit 1 ;;\n"
                                         "  slow) exec sleep 30 ;;\n"
                                         "esac\n"
                                         "head -c 4000 /dev/zero > \"$out\"\n")
                              .arg(log, mode));
        writeTool(ffprobe, QStringLiteral("#!/bin/sh\neval in=\\${$#}\ncat \"${in#file:}\"\n"));
        store = std::make_unique<ThumbStore>(
            ThumbStore::Options{TestEnv::freshDir(QStringLiteral("cache")), nullptr, &library});
    }
    void TearDown() override {
        QFile::remove(ffmpeg);
        QFile::remove(ffprobe);
    }

    QStringList runs() const {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString video(const QString& name, const QByteArray& facts) {
        return TestEnv::writeFile(dir + QLatin1Char('/') + name, facts);
    }
    QStringList motionFiles() const { return QDir(store->motion()).entryList(QDir::Files); }
    std::optional<QUrl> play(const QString& path, ThumbStore::Cancelled cancelled = {}) {
        return TestEnv::waitFor(store->playbackItem(path, std::move(cancelled)));
    }

    QString dir, log, mode, ffmpeg, ffprobe;
    fake::FakePhotosLibrary library;
    std::unique_ptr<ThumbStore> store;
};

TEST_F(MotionProxy, PlayableFromTheFileOthersGetOneProxy) {
    const QString h264 = video(QStringLiteral("phone.mov"), kH264);
    EXPECT_EQ(play(h264), QUrl::fromLocalFile(h264));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(motionFiles().isEmpty());

    const QString prores = video(QStringLiteral("camera.mov"), kProRes);
    const QUrl proxy = QUrl::fromLocalFile(store->proxyFileOf(prores));
    EXPECT_EQ(play(prores), proxy);
    ASSERT_EQ(runs().size(), 1);
    const QString expected =
        QStringLiteral("-nostdin -loglevel error -protocol_whitelist file -format_whitelist ") +
        MediaInput::readerDemuxers() + QStringLiteral(" -y -ss 0 -i file:") + prores +
        QStringLiteral(
            " -t 8 -an -vf scale=480:480:force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:"
            "trunc(ih/2)*2 -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p ") +
        store->motion() + QLatin1Char('/');
    EXPECT_TRUE(runs()[0].startsWith(expected)) << runs()[0].toStdString();
    EXPECT_TRUE(runs()[0].endsWith(QStringLiteral(".mp4")));
    EXPECT_NE(runs()[0].mid(expected.size()), proxy.fileName());  // a work file, moved into place
    // Later hovers find it on disk.
    EXPECT_EQ(play(prores), proxy);
    EXPECT_EQ(runs().size(), 1);
    EXPECT_EQ(motionFiles(), QStringList{proxy.fileName()});
    EXPECT_EQ(FFmpegGate::shared().holders(), 0);

    // Nothing that is not a video is probed or proxied.
    for (const char* name : {"loop.gif", "song.mp3", "notes.txt"})
        EXPECT_FALSE(play(video(QString::fromLatin1(name), kH264))) << name;
    EXPECT_EQ(runs().size(), 1);
}

TEST(MotionProxyFacts, CodecsThePlayerDecodes) {
    const struct {
        const char* json;
        bool plays;
    } cases[] = {
        {R"({"streams":[{"codec_type":"video","codec_name":"hevc"}]})", true},
        {R"({"streams":[{"codec_type":"audio","codec_name":"aac"},{"codec_type":"video","codec_name":"vp9"}]})",
         true},
        {R"({"streams":[{"codec_type":"video","codec_name":"prores"}]})", false},
        {R"({"streams":[{"codec_type":"audio","codec_name":"h264"}]})", false},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ThumbStore::playerDecodes(c.json), c.plays) << c.json;
}

TEST_F(MotionProxy, ASmallProxyIsReplacedInOneRename) {
    const QString prores = video(QStringLiteral("camera.mov"), kProRes);
    const QString out = store->proxyFileOf(prores);
    TestEnv::writeFile(out, QByteArray(1500, 'x'));
    // A reader that looks at the proxy name all along never finds it missing.
    std::atomic<bool> stop{false};
    std::atomic<int> gaps{0};
    std::thread reader([&] {
        const QByteArray name = QFile::encodeName(out);
        struct stat st;
        while (!stop)
            if (::stat(name.constData(), &st) != 0) ++gaps;
    });
    const std::optional<QUrl> item = play(prores);
    stop = true;
    reader.join();
    EXPECT_EQ(item, QUrl::fromLocalFile(out));
    EXPECT_EQ(runs().size(), 1);
    EXPECT_EQ(QFileInfo(out).size(), 4000);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(motionFiles(), QStringList{QFileInfo(out).fileName()});
}

TEST_F(MotionProxy, AFailedRunLeavesNoFile) {
    TestEnv::writeFile(mode, "fail");
    const QString prores = video(QStringLiteral("camera.mov"), kProRes);
    EXPECT_FALSE(play(prores));
    EXPECT_EQ(runs().size(), 1);
    EXPECT_TRUE(motionFiles().isEmpty());
    // Without ffmpeg nothing runs at all.
    QFile::remove(ffmpeg);
    EXPECT_FALSE(play(prores));
    EXPECT_EQ(FFmpegGate::shared().holders(), 0);
}

QCoro::Task<void> holdSlot(std::shared_ptr<bool> until) {
    FFmpegGate::Slot slot = co_await FFmpegGate::shared().enter();
    while (!*until) co_await QCoro::sleepFor(5ms);
}

// Keeps the answer of `task` in *out.
template <typename T>
QCoro::Task<void> answerInto(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

TEST_F(MotionProxy, ACancelWhileQueuedGivesTheSlotBack) {
    const QString prores = video(QStringLiteral("camera.mov"), kProRes);
    auto release = std::make_shared<bool>(false);
    auto first = holdSlot(release);
    auto second = holdSlot(release);
    ASSERT_TRUE(QTest::qWaitFor([] { return FFmpegGate::shared().holders() == 2; }, 2000));
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::optional<QUrl>> answer;
    auto asking = answerInto(store->motionProxy(prores, [cancelled] { return cancelled->load(); }), &answer);
    ASSERT_TRUE(QTest::qWaitFor([] { return FFmpegGate::shared().waiting() == 1; }, 2000));
    *cancelled = true;
    *release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(QTest::qWaitFor([] { return FFmpegGate::shared().holders() == 0; }, 2000));
    EXPECT_TRUE(runs().isEmpty());
}

// Thumbnails without the desktop's thumbnailers: a video's picture comes from the makers.
class MakersOnly final : public ThumbSources {
  public:
    std::optional<QImage> system(const QString&, int) override { return std::nullopt; }
};

// A video's still that waited for its gate slot while the list scrolled past runs nothing
// once its turn comes, so stills do not pile up in front of a hover preview; one that another
// view still wants is made.
TEST_F(MotionProxy, AStillNoLongerWantedRunsNothingOnceItsTurnComes) {
    const QString prores = video(QStringLiteral("clip.mov"), kProRes);
    const struct {
        const char* name;
        bool secondViewWants;
    } cases[] = {{"scrolled past", false}, {"shown in a second view too", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        ThumbStore thumbs(ThumbStore::Options{TestEnv::freshDir(QStringLiteral("stills")),
                                              std::make_shared<MakersOnly>(), &library});
        auto release = std::make_shared<bool>(false);
        auto first = holdSlot(release);
        auto second = holdSlot(release);
        ASSERT_TRUE(QTest::qWaitFor([] { return FFmpegGate::shared().holders() == 2; }, 2000));
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        std::optional<std::optional<QImage>> answer, other;
        auto asking =
            answerInto(thumbs.image(prores, 32, [cancelled] { return cancelled->load(); }), &answer);
        std::optional<QCoro::Task<void>> alsoAsking;
        if (c.secondViewWants)
            alsoAsking.emplace(answerInto(thumbs.image(prores, 32), &other));
        else
            other.emplace();
        ASSERT_TRUE(QTest::qWaitFor([] { return FFmpegGate::shared().waiting() == 1; }, 2000));
        *cancelled = true;
        *release = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value() && other.has_value(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([] { return FFmpegGate::shared().holders() == 0; }, 2000));
        EXPECT_EQ(!runs().isEmpty(), c.secondViewWants) << runs().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(MotionProxy, ACancelWhileRunningStopsItAndLeavesNoFile) {
    TestEnv::writeFile(mode, "slow");
    const QString prores = video(QStringLiteral("camera.mov"), kProRes);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::optional<QUrl>> answer;
    auto asking = answerInto(store->playbackItem(prores, [cancelled] { return cancelled->load(); }), &answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs().isEmpty(); }, 5000));
    QElapsedTimer since;
    since.start();
    *cancelled = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    // The runner polls every 0.25 s; the bound leaves room for a loaded machine.
    EXPECT_LT(since.elapsed(), 1500);
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(motionFiles().isEmpty());
}

TEST_F(MotionProxy, PhotosItems) {
    const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    const QString item = QStringLiteral("photos://") + uuid + QStringLiteral("/L0/001/clip.mov");
    const QString other = QStringLiteral("photos://") + uuid.left(35) + QStringLiteral("E/L0/001/gone.mov");
    const QString rendition = video(QStringLiteral("rendition.mov"), kProRes);
    library.players.insert(item, QUrl::fromLocalFile(rendition));
    EXPECT_EQ(play(item), QUrl::fromLocalFile(rendition));
    EXPECT_FALSE(play(other));
    // A file in a library bundle without a video of the library's own: played from the file
    // when it can be read.
    const QString inBundle =
        video(QStringLiteral("Lib.photoslibrary/originals/A/") + uuid + QStringLiteral(".mov"), kH264);
    EXPECT_EQ(play(inBundle), QUrl::fromLocalFile(inBundle));
    EXPECT_FALSE(play(dir + QStringLiteral("/Lib.photoslibrary/originals/A/missing.mov")));
    EXPECT_EQ(library.played.size(), 4);
    EXPECT_TRUE(runs().isEmpty());
    // A cancelled request asks nobody.
    EXPECT_FALSE(play(item, [] { return true; }));
    EXPECT_EQ(library.played.size(), 4);
}

}  // namespace

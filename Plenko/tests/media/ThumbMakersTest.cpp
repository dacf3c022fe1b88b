// The thumbnail makers on files the test makes: embedded EXIF thumbnails and orientation, a
// DNG with a small preview, extreme shapes, HEIC, PDF, audio artwork, video stills through a
// fake grabber and through ffmpeg, and the frames and delays of GIF and APNG files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FrameGrabber.h"
#include "MediaFixtures.h"
#include "MediaInput.h"
#include "MediaMeta.h"
#include "PrivateTemp.h"
#include "Subprocess.h"
#include "SystemThumbnailer.h"
#include "TestMain.h"
#include "ThumbStore.h"
#include "Tools.h"

namespace {

QString fixtureDir() {
    static const QString dir = TestEnv::freshDir(QStringLiteral("makers"));
    return dir;
}

QString at(const char* name) {
    return fixtureDir() + QLatin1Char('/') + QString::fromLatin1(name);
}

int longest(const std::optional<QImage>& image) {
    return image ? std::max(image->width(), image->height()) : 0;
}

QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(ThumbMakersTest, EmbeddedThumbnailsAndOrientation) {
    const QString big = at("big.jpg");
    ASSERT_TRUE(fixtures::writeImage(big, fixtures::ramp(4000, 3000, Qt::red)));
    ASSERT_TRUE(fixtures::addExif(big, fixtures::ramp(160, 120, Qt::blue), 0));
    // The 160-pixel EXIF thumbnail is taken even at 768; at 64 it is fitted down.
    const auto at768 = ThumbStore::imageIOThumbnail(big, 768);
    ASSERT_TRUE(at768);
    EXPECT_EQ(at768->size(), QSize(160, 120));
    EXPECT_GT(centre(*at768).blue(), centre(*at768).red());  // the thumbnail, not the image
    EXPECT_EQ(ThumbStore::imageIOThumbnail(big, 64)->size(), QSize(64, 48));

    // Orientation 6 turns the picture a quarter: with and without an embedded thumbnail the
    // result is tall, with the white top bar on the right edge.
    for (const bool withThumb : {false, true}) {
        SCOPED_TRACE(withThumb);
        const QString turned = at(withThumb ? "turned-thumb.jpg" : "turned.jpg");
        ASSERT_TRUE(fixtures::writeImage(turned, fixtures::ramp(400, 200, Qt::red)));
        ASSERT_TRUE(fixtures::addExif(turned, withThumb ? fixtures::ramp(160, 80, Qt::red) : QImage(), 6));
        const auto image = ThumbStore::imageIOThumbnail(turned, 128);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(64, 128));
        EXPECT_GT(image->pixelColor(image->width() - 1, image->height() / 2).lightness(), 240);
        EXPECT_LT(image->pixelColor(0, image->height() - 1).lightness(), 200);
    }

    const QString thin = at("thin.png");
    ASSERT_TRUE(fixtures::writeImage(thin, fixtures::ramp(1000, 1, Qt::red), "PNG"));
    EXPECT_EQ(ThumbStore::imageIOThumbnail(thin, 64)->size(), QSize(64, 1));
    const QString small = at("small.png");
    ASSERT_TRUE(fixtures::writeImage(small, fixtures::ramp(40, 30, Qt::red), "PNG"));
    EXPECT_EQ(ThumbStore::imageIOThumbnail(small, 256)->size(), QSize(40, 30));  // never enlarged

    const QString broken = at("broken.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    EXPECT_FALSE(ThumbStore::imageIOThumbnail(broken, 64));
    EXPECT_FALSE(ThumbStore::imageIOThumbnail(at("missing.jpg"), 64));
}

TEST(ThumbMakersTest, RawPreviewMustBeLargeEnoughElseTheImageIsDecoded) {
    const QString dng = at("photo.dng");
    ASSERT_TRUE(fixtures::writeDng(dng, 300, 200, 80, Qt::green));
    // 80 < min(256, 96): decoded from the image data, a red-green ramp.
    const auto decoded = ThumbStore::imageIOThumbnail(dng, 256);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(256, 171));
    EXPECT_GT(decoded->pixelColor(decoded->width() - 2, 1).red(), 150);
    // At 64 the preview will do, fitted down: flat green.
    const auto preview = ThumbStore::imageIOThumbnail(dng, 64);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), QSize(64, 42));
    EXPECT_GT(centre(*preview).green(), 200);
    EXPECT_LT(centre(*preview).red(), 50);
    // Without a preview the decode serves every size.
    const QString bare = at("bare.dng");
    ASSERT_TRUE(fixtures::writeDng(bare, 300, 200));
    EXPECT_EQ(longest(ThumbStore::imageIOThumbnail(bare, 64)), 64);
}

TEST(ThumbMakersTest, HeicPdfAndArtwork) {
    const QString heic = at("p.heic");
    ASSERT_TRUE(fixtures::writeHeic(heic, fixtures::ramp(96, 64, Qt::green)));
    EXPECT_EQ(longest(ThumbStore::imageIOThumbnail(heic, 64)), 64);

    const QString pdf = at("doc.pdf");
    ASSERT_TRUE(fixtures::writePdf(pdf));
    const auto page = SystemThumbnailer::thumbnail(pdf, 128);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), QSize(128, 64));
    EXPECT_GT(page->pixelColor(10, 32).red(), 200);
    EXPECT_LT(page->pixelColor(118, 32).red(), 100);
    // Pictures are the makers' work, not the system thumbnailer's.
    EXPECT_FALSE(SystemThumbnailer::thumbnail(at("small.png"), 128));

    const QString mp3 = at("song.mp3");
    ASSERT_TRUE(fixtures::writeMp3(
        mp3, {QByteArray("\xff\xd8 broken"), fixtures::jpegBytes(fixtures::ramp(100, 100, Qt::blue))}));
    const auto art = ThumbStore::audioArtwork(mp3, 64);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->size(), QSize(64, 64));
    const QString plain = at("plain.mp3");
    ASSERT_TRUE(fixtures::writeMp3(plain, {}));
    EXPECT_FALSE(ThumbStore::audioArtwork(plain, 64));
}

// An MP4 atom's size comes from the file, and TagLib reads a cover atom whole: an .m4a whose
// cover atom spans a sparse file of 520 MB had the thumbnail thread hold over 1 GB for it. The same file,
// small, shows its cover, so the crafted atoms are sound.
TEST(ThumbMakersTest, AnAudioFileAboveTheSizeBoundIsNotReadForArtwork) {
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const auto atom = [&](const char* name, const QByteArray& payload, qint64 extra = 0) {
        return be32(quint32(8 + payload.size() + extra)) + name + payload;
    };
    const QByteArray jpeg = fixtures::jpegBytes(fixtures::ramp(100, 100, Qt::blue));
    // ftyp, then moov > udta > meta (version and flags) > ilst > covr > data (type 13, JPEG); the
    // data atom, and so every atom around it, is `padding` bytes longer than what is written.
    const auto m4a = [&](const char* name, qint64 padding) {
        const QByteArray data = atom("data", be32(13) + be32(0) + jpeg, padding);
        const QByteArray moov = atom(
            "moov",
            atom("udta", atom("meta", be32(0) + atom("ilst", atom("covr", data, padding), padding), padding),
                 padding),
            padding);
        const QString path = at(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(atom("ftyp", QByteArray("M4A ") + be32(0) + "M4A mp42isom") + moov);
        EXPECT_TRUE(f.resize(f.size() + padding));  // zeros, a hole on most file systems
        return path;
    };
    const auto small = ThumbStore::audioArtwork(m4a("covered.m4a", 0), 64);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(64, 64));

    const QString big = m4a("covered-big.m4a", 520LL * 1024 * 1024);
    ASSERT_GT(QFileInfo(big).size(), 520LL * 1024 * 1024);
    EXPECT_FALSE(ThumbStore::audioArtwork(big, 64));
    QFile::remove(big);
}

// The fault: a broken .m4a crashed the application in its thumbnail thread, and others hung
// it with memory growing: exiv2's QuickTime parser read every file whose first bytes it
// claimed. An ffmpeg-made .m4a with one byte changed (byte 1740 to 0xff) corrupts exiv2's heap;
// three other one-byte changes make it loop. Each file, under an audio and a picture name,
// gets no picture from the picture readers and no facts beyond none, and the app lives on.
TEST(ThumbMakersTest, BrokenAudioNeverReachesExiv2) {
    const QString corpus = QStringLiteral(FUZZ_CORPUS "/media/");
    QFile made(corpus + QStringLiteral("ffmpeg-aac.m4a"));
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    QByteArray broken = made.readAll();
    ASSERT_GT(broken.size(), 1740);
    broken[1740] = char(0xff);
    QList<QByteArray> inputs{broken};
    for (const char* name : {"exiv2-quicktime-hang-0-ff.m4a", "exiv2-quicktime-hang-1-ff.m4a",
                             "exiv2-quicktime-hang-1363-ff.m4a"})
        inputs.append(TestEnv::readFile(corpus + QLatin1String(name)));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const QString audio = TestEnv::writeFile(at("broken.m4a"), inputs[i]);
        EXPECT_FALSE(TestEnv::waitFor(ThumbStore::previewImage(audio, 64)));
        const QString picture = TestEnv::writeFile(at("broken.jpg"), inputs[i]);
        EXPECT_FALSE(ThumbStore::imageIOThumbnail(picture, 64));
        EXPECT_EQ(MediaMeta::readImage(picture), MediaMeta{});
    }
}

// A child's address space is limited from its first instruction on.
TEST(ThumbMakersTest, ChildrenRunWithALimitedAddressSpace) {
    Subprocess::Options options;
    options.captureOutput = true;
    options.seconds = 60;
    options.addressSpaceBytes = qint64(3) << 30;
    const Subprocess::Result run = Subprocess::run(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -v")}, options);
    ASSERT_TRUE(run.succeeded());
    EXPECT_EQ(run.output.trimmed(), QByteArray::number(3 << 20));  // in KiB
    options.addressSpaceBytes = 0;
    const Subprocess::Result unlimited = Subprocess::run(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -v")}, options);
    // None set: the child has this process's own limit.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
    EXPECT_EQ(unlimited.output.trimmed(), own.rlim_cur == RLIM_INFINITY
                                              ? QByteArray("unlimited")
                                              : QByteArray::number(qint64(own.rlim_cur >> 10)));
}

TEST(ThumbMakersTest, ThumbnailerExecLinesAreSplitAndExpandedWhole) {
    EXPECT_EQ(SystemThumbnailer::splitExec(QStringLiteral("/usr/bin/t -s %s \"%u\" 'a b' c\\ d %o")),
              std::optional<QStringList>({QStringLiteral("/usr/bin/t"), QStringLiteral("-s"),
                                          QStringLiteral("%s"), QStringLiteral("%u"), QStringLiteral("a b"),
                                          QStringLiteral("c d"), QStringLiteral("%o")}));
    EXPECT_EQ(SystemThumbnailer::splitExec(QStringLiteral("t \"open")), std::nullopt);
    const auto args = SystemThumbnailer::expand(
        {QStringLiteral("t"), QStringLiteral("-s"), QStringLiteral("%s"), QStringLiteral("%i"),
         QStringLiteral("--in=%i"), QStringLiteral("%u"), QStringLiteral("%o")},
        QStringLiteral("/a/b c;$(x).txt"), QStringLiteral("/o.png"), 128);
    // A code glued to other text is dropped rather than spliced into an option.
    EXPECT_EQ(args, std::optional<QStringList>({QStringLiteral("t"), QStringLiteral("-s"),
                                                QStringLiteral("128"), QStringLiteral("/a/b c;$(x).txt"),
                                                QStringLiteral("file:///a/b%20c;$(x).txt"),
                                                QStringLiteral("/o.png")}));
}

int leftoverStills();

TEST(ThumbMakersTest, DesktopThumbnailerRunsWithoutAShell) {
    // A thumbnailer for plain text that copies a fixed PNG to %o and logs its arguments, one
    // a line: a name with spaces, quotes and a semicolon arrives as one argument.
    const QString dir = QDir::homePath() + QStringLiteral("/.local/share/thumbnailers");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString png = at("thumbnailer-out.png");
    ASSERT_TRUE(fixtures::writeImage(png, fixtures::ramp(96, 48, Qt::blue), "PNG"));
    const QString log = at("thumbnailer.log");
    const QString script = at("thumbnailer.sh");
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1'; done\ncp '%2' \"$3\"\n")
                .arg(log, png)
                .toUtf8());
    s.close();
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile entry(dir + QStringLiteral("/plenko-test.thumbnailer"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Thumbnailer Entry]\nExec=%1 -s %s %o %i\nMimeType=text/plain;\n")
                    .arg(script)
                    .toUtf8());
    entry.close();

    const QString text = at("it's a \"note\"; $(true).txt");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("words");
    t.close();
    const auto image = SystemThumbnailer::thumbnail(text, 64);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(64, 32));
    QFile l(log);
    ASSERT_TRUE(l.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(l.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(args[0], QStringLiteral("-s"));
    EXPECT_EQ(args[1], QStringLiteral("64"));
    EXPECT_EQ(args[3], text);
    EXPECT_EQ(leftoverStills(), 0);  // the output went to a private temporary file, removed after
}

// A grabber that records the times asked and answers only at `answerAt`.
class FakeGrabber final : public FrameGrabber {
  public:
    Probe answer;
    std::optional<double> answerAt;
    QList<double> asked;

    QCoro::Task<Probe> probe(QString) override { co_return answer; }
    QCoro::Task<std::optional<QImage>> frame(QString, double seconds, int px) override {
        asked.append(seconds);
        if (answerAt && qFuzzyCompare(*answerAt + 1, seconds + 1))
            co_return fixtures::ramp(px, px / 2, Qt::red);
        co_return std::nullopt;
    }
};

TEST(ThumbMakersTest, VideoStillTimes) {
    struct Case {
        double duration;
        QList<double> times;
    };
    const Case cases[] = {
        {0.3, {0, 0.25, 0.26}}, {10, {0, 0.25, 1.0, 1.5}}, {60, {0, 0.25, 1.0, 2.0}}, {0, {0, 0.25, 1.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        FakeGrabber grabber;
        grabber.answer = {true, c.duration};
        grabber.answerAt = c.times.last();
        const auto still =
            TestEnv::waitFor(ThumbStore::videoStill(QStringLiteral("/v/clip.mov"), 128, &grabber));
        ASSERT_EQ(grabber.asked.size(), c.times.size());
        for (int i = 0; i < c.times.size(); ++i) EXPECT_NEAR(grabber.asked[i], c.times[i], 1e-9);
        EXPECT_EQ(longest(still), 128);
    }
}

QString writeFakeFFmpeg(const QString& log) {
    const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
    QDir().mkpath(bin);
    const QString tool = bin + QStringLiteral("/ffmpeg");
    QFile f(tool);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexit 1\n").arg(log).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return tool;
}

int leftoverStills() {
    const auto dir = PrivateTemp::folder();
    return dir ? int(QDir(*dir).entryList({QStringLiteral("corvane-*.png")}, QDir::Files).size()) : -1;
}

TEST(ThumbMakersTest, FFmpegFallbackSeeksHalfASecondThenZero) {
    const QString clip = at("clip.mp4");
    ASSERT_TRUE(fixtures::writeClip(clip, 0.8));
    FakeGrabber unplayable;  // cannot play: straight to ffmpeg
    const auto real = TestEnv::waitFor(ThumbStore::videoStill(clip, 128, &unplayable));
    EXPECT_EQ(longest(real), 128);
    EXPECT_TRUE(unplayable.asked.isEmpty());
    // The real grabber plays the clip itself.
    EXPECT_EQ(longest(TestEnv::waitFor(ThumbStore::videoStill(clip, 64))), 64);

    const QString log = fixtureDir() + QStringLiteral("/ffmpeg.log");
    const QString tool = writeFakeFFmpeg(log);
    ASSERT_FALSE(tool.isEmpty());
    FakeGrabber failing;
    failing.answer = {true, 10};
    EXPECT_FALSE(TestEnv::waitFor(ThumbStore::videoStill(clip, 128, &failing)));
    QFile::remove(tool);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList runs = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(runs.size(), 2);
    const QString input = QStringLiteral("-i file:") + clip;
    EXPECT_TRUE(runs[0].contains(QStringLiteral("-protocol_whitelist file -format_whitelist ") +
                                 MediaInput::readerDemuxers() + QStringLiteral(" -y -ss 0.5 ") + input))
        << runs[0].toStdString();
    EXPECT_TRUE(runs[1].contains(QStringLiteral("-ss 0 ") + input)) << runs[1].toStdString();
    EXPECT_TRUE(runs[0].contains(
        QStringLiteral("-frames:v 1 -vf scale=128:128:force_original_aspect_ratio=decrease")));
    EXPECT_EQ(leftoverStills(), 0);
}

// A ".mp4" that is really an HLS playlist naming a local file: ffmpeg, left to guess the
// format, follows it and shows that file's frames under this file's name. Every reader of a
// video names the demuxers it takes, so the playlist gets no still, no facts and no playback.
TEST(ThumbMakersTest, APlaylistDressedAsAVideoIsNeverFollowed) {
    const auto ffprobe = Tools::find(QStringLiteral("ffprobe"));
    if (!ffprobe || !Tools::find(QStringLiteral("ffmpeg"))) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    const QString dir = TestEnv::freshDir(QStringLiteral("playlist"));
    const QString secret = dir + QStringLiteral("/secret.ts"),
                  disguised = dir + QStringLiteral("/holiday.mp4");
    ASSERT_TRUE(fixtures::writeClip(secret, 1.0));
    TestEnv::writeFile(disguised,
                       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n"
                       "secret.ts\n#EXT-X-ENDLIST\n");
    // The premise: with the file protocol alone ffmpeg reads the secret through the playlist.
    const Subprocess::Result followed = Subprocess::run(
        *ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
         QStringLiteral("file"), QStringLiteral("-show_entries"), QStringLiteral("stream=codec_type"),
         QStringLiteral("-of"), QStringLiteral("json"), QStringLiteral("file:") + disguised},
        [] {
            Subprocess::Options o;
            o.captureOutput = true;
            o.seconds = 30;
            return o;
        }());
    ASSERT_TRUE(followed.succeeded());
    ASSERT_TRUE(followed.output.contains("video")) << followed.output.constData();

    EXPECT_FALSE(TestEnv::waitFor(ThumbStore::videoStill(disguised, 64)));
    EXPECT_FALSE(TestEnv::waitFor(ffprobeFacts(disguised)));
    FakeGrabber unplayable;  // straight to the ffmpeg still
    EXPECT_FALSE(TestEnv::waitFor(ThumbStore::videoStill(disguised, 64, &unplayable)));
    FileItem item;
    item.path = disguised;
    item.kind = QStringLiteral("video");
    EXPECT_EQ(MediaMeta::read(item), MediaMeta{});
    ThumbStore store(
        ThumbStore::Options{TestEnv::freshDir(QStringLiteral("playlist-cache")), nullptr, nullptr});
    EXPECT_FALSE(TestEnv::waitFor(store.motionProxy(disguised, {})));
    EXPECT_EQ(leftoverStills(), 0);

    // The segment itself is a video like any other.
    EXPECT_EQ(longest(TestEnv::waitFor(ThumbStore::videoStill(secret, 64))), 64);
    item.path = secret;
    EXPECT_EQ(MediaMeta::read(item).width, 160);
}

TEST(ThumbMakersTest, FrameDelaysAndCounts) {
    struct Case {
        std::optional<int> cs;
        double delay;
    };
    const Case cases[] = {{1, 0.1}, {5, 0.05}, {700, 5.0}, {std::nullopt, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cs.value_or(-1));
        const QString gif = at("delay.gif");
        ASSERT_TRUE(fixtures::writeGif(gif, {c.cs, c.cs}));
        const auto frame = ThumbStore::animatedFrame(gif, 1, 64);
        ASSERT_TRUE(frame);
        EXPECT_DOUBLE_EQ(frame->delay, c.delay);
        EXPECT_EQ(frame->count, 2);
    }
    EXPECT_DOUBLE_EQ(ThumbStore::frameDelay(0.04), 0.04);

    const QString gif = at("two.gif");
    ASSERT_TRUE(fixtures::writeGif(gif, {8, 8}));
    const QImage red(48, 32, QImage::Format_RGB888), blue(48, 32, QImage::Format_RGB888);
    QImage r = red, b = blue;
    r.fill(QColor(230, 25, 25));
    b.fill(QColor(25, 38, 230));
    const QString apng = at("anim.png");
    ASSERT_TRUE(fixtures::writeApng(apng, {r, b}, 4, 100));
    for (const QString& path : {gif, apng}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(ThumbStore::animatedFrameCount(path), 2);
        const auto first = ThumbStore::animatedFrame(path, 0, 64);
        const auto second = ThumbStore::animatedFrame(path, 1, 64);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->count, 2);
        EXPECT_NE(centre(first->image), centre(second->image));
        EXPECT_FALSE(ThumbStore::animatedFrame(path, 2, 64));
        EXPECT_FALSE(ThumbStore::animatedFrame(path, -1, 64));
    }
    EXPECT_DOUBLE_EQ(ThumbStore::animatedFrame(apng, 1, 64)->delay, 0.04);
    EXPECT_GT(centre(ThumbStore::animatedFrame(apng, 0, 64)->image).red(), 200);
    EXPECT_EQ(ThumbStore::animatedFrame(apng, 1, 64)->image.size(), QSize(48, 32));

    const QString still = at("still.png");
    ASSERT_TRUE(fixtures::writeApng(still, {r}));
    EXPECT_FALSE(ThumbStore::animatedFrame(still, 0, 64));
    EXPECT_EQ(ThumbStore::animatedFrameCount(still), 1);
    EXPECT_EQ(ThumbStore::animatedFrameCount(at("missing.gif")), 0);
}

}  // namespace

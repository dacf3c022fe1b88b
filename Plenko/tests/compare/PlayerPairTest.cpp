// The paired players: with fakes, a preview's 6 s clip of a 60 s original, a 4 s original, the
// loop, play again from 0 only at the very end, the second player re-seeked only beyond
// 0.08 s of drift, pausing on one frame, frame steps and stop; then a real pair of
// QMediaPlayers on two generated 2 s clips (duration and loop).
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include "PlayerPair.h"
#include "TestMain.h"
#include "Tools.h"

namespace {

// A player whose clock the test sets; it records what it was told.
class FakePlayer final : public PairPlayer {
  public:
    void setSource(const QUrl& url) override { source = url; }
    void setSilent(bool on) override { silent = on; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void seek(double s) override {
        seeks.append(s);
        time = s;
    }
    double position() const override { return time; }
    double duration() const override { return length; }
    double frameRate() const override { return 25; }
    void setVideoOutput(QObject* output) override { this->output = output; }

    void know(double seconds) {
        length = seconds;
        emit durationChanged();
    }

    QUrl source;
    bool silent = false;
    bool playing = false;
    double time = 0;
    double length = 0;
    QList<double> seeks;
    QObject* output = nullptr;
};

class Pair : public ::testing::Test {
  protected:
    Pair()
        : pair([this] {
              auto p = std::make_unique<FakePlayer>();
              (made.isEmpty() ? a : b) = p.get();
              made.append(p.get());
              return p;
          }) {}

    QList<FakePlayer*> made;
    FakePlayer* a = nullptr;
    FakePlayer* b = nullptr;
    PlayerPair pair;
};

TEST_F(Pair, PreviewClipOfALongOriginalLoopsAtTheClipEnd) {
    pair.load(QUrl(QStringLiteral("file:///o.mov")), QUrl(QStringLiteral("file:///p.mp4")), 6);
    EXPECT_EQ(a->source, QUrl(QStringLiteral("file:///o.mov")));
    EXPECT_EQ(b->source, QUrl(QStringLiteral("file:///p.mp4")));
    EXPECT_TRUE(b->silent);
    EXPECT_FALSE(a->silent);
    EXPECT_EQ(pair.duration(), 0);
    EXPECT_DOUBLE_EQ(pair.sliderEnd(), 0.1);
    a->know(60);
    EXPECT_EQ(pair.duration(), 6);
    pair.toggle();
    EXPECT_TRUE(a->playing && b->playing);
    a->time = 3.2;
    b->time = 3.2;
    pair.tick();
    EXPECT_EQ(pair.timeText(), QStringLiteral("3.2 / 6.0s"));
    // The original reaches the clip's end: both start again from 0 and keep playing.
    a->time = 6.02;
    pair.tick();
    EXPECT_EQ(a->time, 0);
    EXPECT_EQ(b->time, 0);
    EXPECT_TRUE(pair.playing());
    EXPECT_TRUE(a->playing && b->playing);
}

TEST_F(Pair, ShortOriginalHasNoEndOfItsOwnAndLoopsAtItsEnd) {
    pair.load(QUrl(QStringLiteral("file:///o.mov")), QUrl(QStringLiteral("file:///p.mp4")), 6);
    a->know(4);
    EXPECT_EQ(pair.duration(), 4);
    pair.toggle();
    a->time = 5.5;  // past 4: only the player's own end counts
    pair.tick();
    EXPECT_EQ(a->time, 5.5);
    emit a->ended();
    EXPECT_EQ(a->time, 0);
    EXPECT_TRUE(a->playing && b->playing && pair.playing());

    // Without a clip the duration is the original's own.
    PlayerPair whole([] { return std::make_unique<FakePlayer>(); });
    whole.load(QUrl(), QUrl(), std::nullopt);
    static_cast<FakePlayer*>(whole.a())->know(60);
    EXPECT_EQ(whole.duration(), 60);
}

TEST_F(Pair, ResumesFromZeroOnlyAtTheEnd) {
    pair.load(QUrl(), QUrl(), 6);
    a->know(60);
    struct Case {
        double at;
        double from;
    } cases[] = {{5.97, 0}, {5.90, 5.90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        if (pair.playing()) pair.toggle();
        a->time = c.at;
        pair.tick();
        pair.toggle();
        EXPECT_DOUBLE_EQ(a->time, c.from);
        EXPECT_DOUBLE_EQ(b->time, c.from) << "b starts on a's frame";
    }
}

TEST_F(Pair, DriftPauseStepAndStop) {
    pair.load(QUrl(), QUrl(), std::nullopt);
    a->know(10);
    pair.toggle();
    b->seeks.clear();
    a->time = 2.0;
    b->time = 2.07;  // within 0.08: left alone
    pair.tick();
    EXPECT_TRUE(b->seeks.isEmpty());
    b->time = 1.9;  // 0.1 behind: put on a's time
    pair.tick();
    ASSERT_EQ(b->seeks.size(), 1);
    EXPECT_DOUBLE_EQ(b->seeks[0], 2.0);

    // Pausing shows the same frame in both.
    a->time = 2.5;
    b->time = 2.43;
    pair.toggle();
    EXPECT_FALSE(a->playing || b->playing || pair.playing());
    EXPECT_DOUBLE_EQ(b->time, 2.5);
    // While paused the position follows but nothing is corrected.
    b->seeks.clear();
    b->time = 1;
    pair.tick();
    EXPECT_TRUE(b->seeks.isEmpty());

    // A frame step pauses a playing pair and moves both by 1/fps.
    pair.toggle();
    a->time = b->time = 4;
    pair.step(1);
    EXPECT_FALSE(pair.playing());
    EXPECT_DOUBLE_EQ(a->time, 4.04);
    EXPECT_DOUBLE_EQ(b->time, 4.04);
    EXPECT_DOUBLE_EQ(pair.position(), 4.04);
    pair.step(-2);
    EXPECT_DOUBLE_EQ(a->time, 3.96);

    pair.seek(7.5);
    EXPECT_EQ(a->time, 7.5);
    EXPECT_EQ(b->time, 7.5);
    EXPECT_EQ(pair.position(), 7.5);

    pair.toggle();
    pair.stop();
    EXPECT_FALSE(a->playing || b->playing);
    EXPECT_TRUE(pair.playing()) << "stop leaves the flag";
    EXPECT_FALSE(pair.following());
    a->time = 1;
    pair.tick();
    EXPECT_EQ(pair.position(), 7.5) << "no reports after stop";
    emit a->ended();
    EXPECT_EQ(a->time, 1) << "no loop after stop";
}

TEST_F(Pair, UnreadableDurationGivesZero) {
    pair.load(QUrl(), QUrl(), 6);
    EXPECT_EQ(pair.duration(), 0);
    EXPECT_EQ(pair.timeText(), QStringLiteral("0.0 / 0.0s"));
    pair.toggle();
    EXPECT_EQ(a->seeks.value(0, -1), 0) << "at 0 of 0, play seeks to 0 first";
}

TEST(RealPair, TwoGeneratedClipsPlayAndLoop) {
    const QString dir = TestEnv::freshDir(QStringLiteral("clips"));
    QStringList clips;
    for (const char* name : {"a.mp4", "b.mp4"}) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        QProcess p;
        p.start(*Tools::find(QStringLiteral("ffmpeg")),
                {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=size=160x96:rate=25:duration=2"), QStringLiteral("-c:v"),
                 QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        clips.append(path);
    }
    PlayerPair pair;
    // Both panes show their first frame before Play (they were black).
    QVideoSink first, second;
    bool firstShown = false, secondShown = false;
    QObject::connect(&first, &QVideoSink::videoFrameChanged,
                     [&](const QVideoFrame& f) { firstShown |= f.isValid(); });
    QObject::connect(&second, &QVideoSink::videoFrameChanged,
                     [&](const QVideoFrame& f) { secondShown |= f.isValid(); });
    pair.attach(&first, &second);
    pair.load(QUrl::fromLocalFile(clips[0]), QUrl::fromLocalFile(clips[1]), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstShown && secondShown; }, 10000))
        << "first frames: " << firstShown << secondShown;
    EXPECT_FALSE(pair.playing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.duration() > 0; }, 10000)) << "the duration is read";
    EXPECT_NEAR(pair.duration(), 2.0, 0.1);
    pair.toggle();
    // It passes the end and starts again from the beginning, still playing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.position() > 1.5; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.position() > 0 && pair.position() < 1.0; }, 10000))
        << "looped";
    EXPECT_TRUE(pair.playing());
    pair.stop();
}

}  // namespace

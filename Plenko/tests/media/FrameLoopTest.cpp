// The frames of an animated picture under a hand-moved clock: a two-frame GIF of 0.5 s and
// 1 s shows 0, 1, 0 each for its own delay, one decode per frame; a still PNG and a missing
// file show nothing and wait for nothing; a stop ends the loop and drops a decode in flight.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <chrono>

#include "FrameLoop.h"
#include "ManualClock.h"
#include "MediaFixtures.h"
#include "TestMain.h"

namespace {

using namespace std::chrono_literals;

// Wraps the real ThumbStore decode and counts the calls. The lambda holds its own reference to the
// counter, so the count stays valid however long a loop keeps the decoder.
struct CountingDecoder {
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    FrameLoop::Decoder decoder() const {
        return [d = decodes](const QString& file, int index, int px) {
            auto frame = ThumbStore::animatedFrame(file, index, px);
            // Counted only after the decode returns, so a test that sees the count rise knows the
            // work is done, but not yet that the loop has handled the result.
            ++*d;
            return frame;
        };
    }
};

TEST(FrameLoop, TwoFramesAlternateWithTheirOwnDelays) {
    const QString gif = TestEnv::freshDir(QStringLiteral("frames")) + QStringLiteral("/two.gif");
    // GIF delays are in hundredths of a second: 50 is 0.5 s and 100 is 1 s.
    ASSERT_TRUE(fixtures::writeGif(gif, {50, 100}));
    ManualClock clock;
    CountingDecoder counting;
    FrameLoop loop(clock, counting.decoder());
    loop.start(gif, 64);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loop.index() == 0; }, 5000));
    EXPECT_FALSE(loop.frame().isNull());
    EXPECT_DOUBLE_EQ(loop.delay(), 0.5);

    // Each early plus the 1 ms that follows makes up the delay of the frame now showing: 499 + 1 =
    // 500 ms for frame 0, 999 + 1 = 1000 ms for frame 1. The delay column belongs to the frame
    // that comes next.
    const struct {
        std::chrono::milliseconds early;  // not yet time for the next frame
        int next;
        double delay;
    } steps[] = {{499ms, 1, 1.0}, {999ms, 0, 0.5}, {499ms, 1, 1.0}};
    // Frame 0 is already decoded here. The three steps take the count to 4, as a frame shown again
    // is decoded again.
    int decodes = 1;
    for (const auto& s : steps) {
        clock.advance(s.early);
        // Real time for the event loop to bring out a decode made too soon; the manual clock
        // stands still meanwhile.
        QTest::qWait(30);
        EXPECT_EQ(*counting.decodes, decodes) << "decoded before its time";
        EXPECT_NE(loop.index(), s.next);
        clock.advance(1ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loop.index() == s.next; }, 5000));
        EXPECT_DOUBLE_EQ(loop.delay(), s.delay);
        EXPECT_EQ(*counting.decodes, ++decodes);
    }

    loop.stop();
    EXPECT_EQ(clock.pending(), 0);
    // Longer than either frame's delay, so a wait left behind by the stop would fire here.
    clock.advance(10s);
    QTest::qWait(30);
    EXPECT_EQ(*counting.decodes, decodes);
}

TEST(FrameLoop, AStillOrMissingPictureShowsNothing) {
    const QString dir = TestEnv::freshDir(QStringLiteral("frames"));
    const QString png = dir + QStringLiteral("/still.png");
    ASSERT_TRUE(fixtures::writeImage(png, fixtures::ramp(40, 30, Qt::red), "PNG"));
    ManualClock clock;
    CountingDecoder counting;
    FrameLoop loop(clock, counting.decoder());
    int shown = 0;
    QObject::connect(&loop, &FrameLoop::frameChanged, [&] { ++shown; });
    loop.start(png, 64);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *counting.decodes == 1; }, 5000));
    QTest::qWait(30);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(loop.frame().isNull());
    EXPECT_EQ(clock.pending(), 0);

    loop.start(dir + QStringLiteral("/missing.gif"), 64);
    QTest::qWait(30);
    // Still 1 from the PNG: the missing file never reaches the decoder.
    EXPECT_EQ(*counting.decodes, 1);
    EXPECT_EQ(shown, 0);
}

TEST(FrameLoop, AStopDropsTheDecodeInFlight) {
    const QString gif = TestEnv::freshDir(QStringLiteral("frames")) + QStringLiteral("/two.gif");
    ASSERT_TRUE(fixtures::writeGif(gif, {50, 100}));
    ManualClock clock;
    CountingDecoder counting;
    FrameLoop loop(clock, counting.decoder());
    int shown = 0;
    QObject::connect(&loop, &FrameLoop::frameChanged, [&] { ++shown; });
    loop.start(gif, 64);
    // No event loop runs between start and stop, so no queued result can arrive first. The decode
    // still finishes and is counted, but its frame must not be shown.
    loop.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *counting.decodes == 1; }, 5000));
    QTest::qWait(30);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(clock.pending(), 0);
}

}  // namespace

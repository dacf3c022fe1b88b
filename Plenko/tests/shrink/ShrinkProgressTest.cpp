// How far a long encode has come and how long it has left, from what its encoder tells (and
// ffmpeg's progress report), and a job that Stop ended, which the next start takes again.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>
#include <nlohmann/json.hpp>

#include "../state/FakePhotosLibrary.h"
#include "Activity.h"
#include "Core.h"
#include "Defaults.h"
#include "KeepAwake.h"
#include "MediaCommand.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "StopFlag.h"
#include "TestMain.h"
#include "Tools.h"
#include "Trash.h"

namespace {

using State = ShrinkEngine::State;

// An encoder whose progress the test moves: each step adds a tenth to the share done and a
// minute to the test's clock at once, so that the engine never reads one without the other.
class SteppedEncoder final : public ShrinkEncoder {
  public:
    QDateTime* clock = nullptr;
    int wanted = 0;         // steps asked for by the test
    bool finishes = false;  // writes its result once set; else waits for Stop

    ShrinkKind kind() const override { return ShrinkKind::media; }
    bool heavy() const override { return false; }
    bool handles(const QString& path) const override {
        return QFileInfo(path).suffix() == QLatin1String("jpg");
    }
    bool handles(const QString& path, const ShrinkOptions&) const override { return handles(path); }
    QString outputExtension(const QString&, const ShrinkOptions&) const override {
        return QStringLiteral("jpg");
    }
    QString describe(const QString&, const ShrinkOptions&) const override { return QStringLiteral("TEST"); }
    std::optional<QString> note(const QString&, const QString&) const override { return std::nullopt; }

    QCoro::Task<QString> encode(QString, QString result, ShrinkOptions,
                                std::shared_ptr<StopFlag> stop) const override {
        int applied = 0;
        while (!finishes && !stop->value()) {
            for (; applied < wanted; ++applied) {
                *clock = clock->addSecs(60);
                stop->setProgress(0.1 * (applied + 1));
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (stop->value()) throw CoreError(QStringLiteral("interrupted"));
        TestEnv::writeFile(result, QByteArray(10, 'r'));
        co_return result;
    }
};

class ShrinkProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core = shrinktest::RecordingCore::make();
        dir = TestEnv::freshDir(QStringLiteral("progress"));
        defaults = std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"), QStringList{});
        activity = std::make_unique<Activity>(keepAwake, *defaults);
        auto stepped = std::make_unique<SteppedEncoder>();
        stepped->clock = &now;
        encoder = stepped.get();
        std::vector<std::unique_ptr<ShrinkEncoder>> list;
        list.push_back(std::move(stepped));
        engine = std::make_unique<ShrinkEngine>(ShrinkKind::media, &settings, std::move(list));
        engine->setActivity(activity.get());
        engine->setClock([this] { return now; });
        path = TestEnv::writeFile(dir + QStringLiteral("/big.jpg"), TestEnv::randomBytes(1000, 3));
        engine->add({{path, 1000}});
    }

    ShrinkEngine::RunLinks links() {
        ShrinkEngine::RunLinks l;
        l.core = core.get();
        l.trash = &Trash::system();
        l.photos = &photos;
        l.toast = [](const QString&) {};
        l.alert = [](const QString&) {};
        l.bumpRevision = [] {};
        return l;
    }

    // One more step of the encoder, once the engine has read it.
    void step() {
        ++encoder->wanted;
        const double share = 0.1 * encoder->wanted;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return engine->progressOf(path) && std::abs(*engine->progressOf(path) - share) < 1e-9; },
            10000));
    }

    std::unique_ptr<Core> core;
    QString dir;
    QString path;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    std::unique_ptr<Defaults> defaults;
    shrinktest::NoKeepAwake keepAwake;
    std::unique_ptr<Activity> activity;
    shrinktest::FixedSettings settings;
    fake::FakePhotosLibrary photos;
    SteppedEncoder* encoder = nullptr;
    std::unique_ptr<ShrinkEngine> engine;
};

// The fault: a long encode showed a percentage at best, and no time left. Once its progress
// has moved for a while, the working job has a time left from its own pace: a tenth a minute,
// with six tenths to go, is six minutes; it goes when the job ends.
TEST_F(ShrinkProgressTest, ALongEncodeTellsItsTimeLeft) {
    engine->start(links());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->jobs()[0].state.kind == State::Kind::working; }, 10000));
    EXPECT_FALSE(engine->timeLeftOf(path).has_value());
    step();
    step();
    step();
    // Its pace is known from two measures, not before.
    EXPECT_FALSE(engine->timeLeftOf(path).has_value());
    step();
    EXPECT_EQ(engine->timeLeftOf(path), QStringLiteral("about 6 min left"));
    encoder->finishes = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->running(); }, 10000));
    EXPECT_EQ(engine->jobs()[0].state.kind, State::Kind::done);
    EXPECT_FALSE(engine->timeLeftOf(path).has_value());
    EXPECT_FALSE(engine->progressOf(path).has_value());
}

// The fault: a job that Stop ended was finished for good, and Shrink stayed off for it. The
// next start takes it again, and it gets to the end.
TEST_F(ShrinkProgressTest, AStoppedJobRunsAgainAtTheNextStart) {
    engine->start(links());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->jobs()[0].state.kind == State::Kind::working; }, 10000));
    engine->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->running(); }, 10000));
    ASSERT_EQ(engine->jobs()[0].state, State::skipped(QStringLiteral("Stopped")));
    EXPECT_TRUE(ShrinkEngine::stopped(engine->jobs()[0]));

    encoder->finishes = true;
    engine->start(links());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->running(); }, 10000));
    EXPECT_EQ(engine->jobs()[0].state.kind, State::Kind::done);
    EXPECT_FALSE(ShrinkEngine::stopped(engine->jobs()[0]));
    // Other finished jobs are never taken again.
    for (const State& other : {State::skipped(QStringLiteral("Already compact (1 KB re-encoded)")),
                               State::failed(QStringLiteral("Stopped")), State::done(path, 10)}) {
        ShrinkEngine::Job job;
        job.state = other;
        EXPECT_FALSE(ShrinkEngine::stopped(job)) << other.reason.toStdString();
    }
}

// Sets `ended` once `task` has ended.
QCoro::Task<void> endsThen(QCoro::Task<void> task, bool* ended) {
    co_await std::move(task);
    *ended = true;
}

TEST(MediaProgress, TheLatestTimeOfTheReportCounts) {
    const struct {
        const char* report;
        std::optional<double> seconds;
    } cases[] = {
        {"", std::nullopt},
        {"frame=0\nout_time_us=N/A\nprogress=continue\n", std::nullopt},
        {"out_time_us=1500000\nprogress=continue\nout_time_us=2500000\nprogress=continue\n", 2.5},
        // A block still being written: its last complete time counts.
        {"out_time_us=4000000\nprogress=continue\nout_time_us=", 4.0},
        {"out_time_us=-64000\nprogress=continue\n", std::nullopt},
        {"out_time_ms=7000000\nout_time_us=7000000\nprogress=end\n", 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(MediaCommand::progressSeconds(QByteArray(c.report)), c.seconds);
    }
}

// ffmpeg reading a tone of 3 s at its own pace: the share it has written grows on the flag
// while it runs, and its report file goes when it ends.
TEST(MediaProgress, AnFfmpegRunReportsTheShareWritten) {
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
    const QString dir = TestEnv::freshDir(QStringLiteral("ffmpeg-progress"));
    const QString report = dir + QStringLiteral("/run.progress");
    auto stop = std::make_shared<StopFlag>();
    QCoro::Task<void> running =
        MediaCommand::runWithProgress(*ffmpeg,
                                      {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                       QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                       QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=3"),
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                      stop, report, 3.0);
    bool ended = false;
    std::vector<double> seen;
    QCoro::Task<void> waiting = endsThen(std::move(running), &ended);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (const std::optional<double> p = stop->progress()) {
                if (seen.empty() || seen.back() != *p) seen.push_back(*p);
            }
            return ended;
        },
        60000));
    ASSERT_GE(seen.size(), 2u) << "progress seen: " << seen.size();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.front(), 0.0);
    EXPECT_LE(seen.back(), 0.99);
    EXPECT_FALSE(QFileInfo::exists(report));
}

}  // namespace

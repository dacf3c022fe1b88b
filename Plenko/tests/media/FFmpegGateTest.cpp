// The ffmpeg gate and runner with a logging fake ffmpeg in ~/.local/bin: two runs at once and
// the rest in arrival order, a cancellation or a time limit stops a run, and a fake that
// ignores SIGTERM is killed so that its slot comes free.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "FFmpegGate.h"
#include "TestMain.h"
#include "ThumbPool.h"
#include "ThumbStore.h"

namespace {

// The fake logs "start ID PID" and "end ID" around its work: "sleep S", "exit N", or
// "stubborn S" (ignores SIGTERM while it sleeps).
class FakeFFmpeg {
  public:
    FakeFFmpeg() : m_log(TestEnv::freshDir(QStringLiteral("ffmpeg-log")) + QStringLiteral("/log")) {
        const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
        QDir().mkpath(bin);
        m_tool = bin + QStringLiteral("/ffmpeg");
        QFile f(m_tool);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\n"
                               "echo \"start $2 $$\" >> '%1'\n"
                               "case \"$1\" in\n"
                               "  sleep) sleep \"$3\" ;;\n"
                               "  exit) echo \"end $2\" >> '%1'; exit \"$3\" ;;\n"
                               "  stubborn) trap '' TERM; sleep \"$3\"; sleep \"$3\" ;;\n"
                               "esac\n"
                               "echo \"end $2\" >> '%1'\n")
                    .arg(m_log)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~FakeFFmpeg() { QFile::remove(m_tool); }

    QStringList lines() const {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QString m_log;
    QString m_tool;
};

// Runs the fake through the gate; `granted` (when given) gets the run's id when its slot comes.
QCoro::Task<bool> gatedRun(FFmpegGate* gate, QStringList args, QStringList* granted = nullptr) {
    FFmpegGate::Slot slot = co_await gate->enter();
    if (granted) granted->append(args.value(1));
    auto run = onThumbPool([args] { return ThumbStore::runFFmpeg(args, {}, 30); });
    const bool ok = co_await run.result();
    co_return ok;
}

// Holds a slot for a fake that ignores SIGTERM, with a 0.3 s limit.
QCoro::Task<bool> stubbornRun(FFmpegGate* gate) {
    FFmpegGate::Slot slot = co_await gate->enter();
    auto run = onThumbPool([] {
        return ThumbStore::runFFmpeg({QStringLiteral("stubborn"), QStringLiteral("s"), QStringLiteral("10")},
                                     {}, 0.3);
    });
    const bool ok = co_await run.result();
    co_return ok;
}

TEST(FFmpegGateTest, TwoAtOnceTheRestInArrivalOrder) {
    FakeFFmpeg fake;
    FFmpegGate gate(2);
    std::vector<QCoro::Task<bool>> runs;
    QStringList granted;
    for (const char* id : {"a", "b", "c", "d"})
        runs.push_back(gatedRun(
            &gate, {QStringLiteral("sleep"), QString::fromLatin1(id), QStringLiteral("0.3")}, &granted));
    EXPECT_EQ(gate.holders(), 2);
    EXPECT_EQ(gate.waiting(), 2);
    for (auto& run : runs) EXPECT_TRUE(TestEnv::waitFor(std::move(run)));
    EXPECT_EQ(gate.holders(), 0);
    EXPECT_EQ(gate.waiting(), 0);

    // Slots in arrival order; never more than two processes at once, and c and d only after
    // a run has ended.
    EXPECT_EQ(granted, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                    QStringLiteral("d")}));
    int running = 0, most = 0, ended = 0;
    for (const QString& line : fake.lines()) {
        if (line.startsWith(QStringLiteral("start"))) {
            most = std::max(most, ++running);
            const QString id = line.section(QLatin1Char(' '), 1, 1);
            if (id == QLatin1String("c") || id == QLatin1String("d")) {
                EXPECT_GE(ended, 1) << id.toStdString();
            }
        } else {
            --running;
            ++ended;
        }
    }
    EXPECT_EQ(most, 2);
    EXPECT_EQ(ended, 4);
}

TEST(FFmpegGateTest, ExitStatusCancellationAndTimeLimit) {
    FakeFFmpeg fake;
    EXPECT_TRUE(
        ThumbStore::runFFmpeg({QStringLiteral("exit"), QStringLiteral("ok"), QStringLiteral("0")}, {}, 5));
    EXPECT_FALSE(
        ThumbStore::runFFmpeg({QStringLiteral("exit"), QStringLiteral("bad"), QStringLiteral("3")}, {}, 5));

    // A test that turns true while ffmpeg runs stops it at the next poll.
    std::atomic<bool> stop{false};
    QElapsedTimer sinceStop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sinceStop.start();
        stop = true;
    });
    EXPECT_FALSE(ThumbStore::runFFmpeg(
        {QStringLiteral("sleep"), QStringLiteral("c"), QStringLiteral("20")}, [&] { return stop.load(); },
        30));
    const qint64 stopped = sinceStop.elapsed();
    stopper.join();
    EXPECT_LT(stopped, 1000);  // within a poll (0.25 s) and the stop, far from the 20 s run

    QElapsedTimer limit;
    limit.start();
    EXPECT_FALSE(
        ThumbStore::runFFmpeg({QStringLiteral("sleep"), QStringLiteral("t"), QStringLiteral("20")}, {}, 0.5));
    EXPECT_LT(limit.elapsed(), 2000);
}

TEST(FFmpegGateTest, OneThatIgnoresTermIsKilledAndItsSlotFreed) {
    FakeFFmpeg fake;
    FFmpegGate gate(1);
    QElapsedTimer t;
    t.start();
    QCoro::Task<bool> first = stubbornRun(&gate);
    QCoro::Task<bool> second =
        gatedRun(&gate, {QStringLiteral("exit"), QStringLiteral("next"), QStringLiteral("0")});
    EXPECT_FALSE(TestEnv::waitFor(std::move(first)));
    EXPECT_TRUE(TestEnv::waitFor(std::move(second)));
    EXPECT_LT(t.elapsed(), 6000);  // 0.3 s limit plus the 2 s grace, not the fake's 20 s
    const QStringList lines = fake.lines();
    ASSERT_GE(lines.size(), 2);
    const pid_t pid = lines[0].section(QLatin1Char(' '), 2, 2).toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);  // gone
    EXPECT_FALSE(lines.contains(QStringLiteral("end s")));
    EXPECT_TRUE(lines.contains(QStringLiteral("end next")));
}

}  // namespace

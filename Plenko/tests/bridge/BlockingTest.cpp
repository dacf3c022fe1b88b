// Blocking::run: results and errors come back unchanged, on the caller's thread, and two
// long pieces of work run at the same time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <stdexcept>
#include <string>

#include "Blocking.h"
#include "CoreError.h"
#include "TestMain.h"

namespace {

struct OddError : std::runtime_error {
    explicit OddError(int c) : std::runtime_error("odd"), code(c) {}
    int code;
};

TEST(Blocking, ReturnsTheValueOffTheCallersThread) {
    const Qt::HANDLE caller = QThread::currentThreadId();
    const auto [value, worker] = TestEnv::waitFor(Blocking::run([] {
        return std::pair{42, QThread::currentThreadId()};
    }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(Blocking::queue().objectName(), QStringLiteral("corvane.blocking"));
}

TEST(Blocking, PassesErrorsThroughUnchanged) {
    try {
        TestEnv::waitFor(Blocking::run([]() -> int { throw OddError(7); }));
        FAIL() << "no error";
    } catch (const OddError& e) {
        EXPECT_EQ(e.code, 7);
    }
    try {
        TestEnv::waitFor(Blocking::run([] { throw CoreError(QStringLiteral("Check failed: pixels")); }));
        FAIL() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Check failed: pixels"));
    }
}

TEST(Blocking, TwoCallsRunAtTheSameTime) {
    // Each work item waits until the other has started: only true parallelism lets both
    // finish with `true`.
    QSemaphore first, second;
    auto a = Blocking::run([&] {
        first.release();
        return second.tryAcquire(1, 10000);
    });
    auto b = Blocking::run([&] {
        second.release();
        return first.tryAcquire(1, 10000);
    });
    EXPECT_TRUE(TestEnv::waitFor(std::move(a)));
    EXPECT_TRUE(TestEnv::waitFor(std::move(b)));
}

QCoro::Task<bool> resumesOnMainThread() {
    co_await Blocking::run([] { QThread::msleep(10); });
    co_return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(Blocking, MainThreadCallerContinuesOnTheMainThread) {
    EXPECT_TRUE(TestEnv::waitFor(resumesOnMainThread()));
}

TEST(Blocking, LongWorkDoesNotStallTheEventLoop) {
    QSemaphore release;
    auto slow = Blocking::run([&] { return release.tryAcquire(1, 10000); });
    // While the work waits, a timer on the caller's loop still fires and lets it go.
    bool fired = false;
    QTimer::singleShot(1, [&] {
        fired = true;
        release.release();
    });
    EXPECT_TRUE(TestEnv::waitFor(std::move(slow)));
    EXPECT_TRUE(fired);
}

}  // namespace

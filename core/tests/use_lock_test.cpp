// The use lock of an index between requests and a recovery: a recovery waits for the requests
// under way and holds new ones back, gives up after its wait, and is not kept out for ever by
// requests that overlap one another.
#include "db/use_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"

namespace tu = testutil;
using namespace std::chrono_literals;

namespace {

// Polls `done` until it holds or `limit` has passed.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(UseLock, ARecoveryWaitsForRequestsAndHoldsNewOnesBack) {
    tu::TempDir dir;
    const std::string index = dir.file("index.sqlite");
    {
        const db::UseLock request = db::UseLock::shared(index);
        // Another request goes on beside it; a recovery gives up after its wait.
        const db::UseLock beside = db::UseLock::shared(index);
        const auto recovery = db::UseLock::exclusive(index, 100ms);
        ASSERT_FALSE(recovery.ok());
        EXPECT_EQ(recovery.message(), "the index stayed in use by another program");
    }
    auto recovery = db::UseLock::exclusive(index, 100ms);
    ASSERT_TRUE(recovery.ok()) << recovery.message();

    std::atomic<bool> running{false};
    std::thread request([&] {
        const db::UseLock held = db::UseLock::shared(index);
        running = true;
    });
    // The request stays held back while the recovery runs (a while is all a test can look).
    EXPECT_FALSE(wait_for([&] { return running.load(); }, 200ms));
    recovery->release();
    EXPECT_TRUE(wait_for([&] { return running.load(); }));
    request.join();
}

TEST(UseLock, RequestsThatOverlapDoNotKeepARecoveryOut) {
    tu::TempDir dir;
    const std::string index = dir.file("index.sqlite");
    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    // Two streams of requests of 3 ms each, one always under way once both have begun.
    auto stream = [&] {
        while (!stop) {
            const db::UseLock use = db::UseLock::shared(index);
            ++held;
            std::this_thread::sleep_for(3ms);
            --held;
        }
    };
    std::thread a(stream);
    ASSERT_TRUE(wait_for([&] { return held.load() > 0; }));
    std::thread b(stream);
    auto recovery = db::UseLock::exclusive(index, 10s);
    const int during = held.load();
    stop = true;
    const bool took = recovery.ok();
    const std::string why = took ? "" : recovery.message();
    if (took) recovery->release();  // the streams wait for it to end
    a.join();
    b.join();
    ASSERT_TRUE(took) << why;
    EXPECT_EQ(during, 0);
}

TEST(UseLock, ALockFileThatCannotBeMadeLocksNothing) {
    tu::TempDir dir;
    const std::string index = dir.file("no-such-folder/index.sqlite");
    const db::UseLock request = db::UseLock::shared(index);
    const auto recovery = db::UseLock::exclusive(index, 100ms);
    EXPECT_TRUE(recovery.ok()) << recovery.message();
}

// The proof that nobody has an index open, as a start meets the others: a process that has the
// index open for its use holds SQLite's shared lock, and the start goes on without judging the
// log (SQLite reads it as it is); one that holds the index alone (judging its log) is waited for,
// and then the start takes the proof itself; one that keeps it past the wait is said, never gone
// past.
#include "db/alone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"

namespace tu = testutil;

namespace {

class AloneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tu::sql(index, "PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    }

    tu::TempDir dir;
    std::string index = dir.file("index.sqlite");
};

}  // namespace

// The judgement under way ends a moment after the start asked: the start's answer comes after
// that end, and is the proof.
TEST_F(AloneTest, AStartThatMeetsAJudgementWaitsForItsEndAndThenTakesTheProof) {
    auto judge = db::Alone::take(index);
    ASSERT_TRUE(judge.has_value());
    std::atomic<bool> asking{false}, ended{false};
    std::thread ender([&] {
        while (!asking.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ended.store(true);
        judge.reset();
    });
    asking.store(true);
    auto taken = db::Alone::take_or_wait(index, std::chrono::seconds(20));
    const bool after_the_end = ended.load();
    ender.join();
    ASSERT_TRUE(taken.ok()) << taken.message();
    EXPECT_TRUE(taken->has_value()) << "went on without the proof";
    EXPECT_TRUE(after_the_end) << "answered before the judgement ended";
}

TEST_F(AloneTest, AJudgementThatDoesNotEndWithinTheWaitIsSaid) {
    const auto judge = db::Alone::take(index);
    ASSERT_TRUE(judge.has_value());
    const auto taken = db::Alone::take_or_wait(index, std::chrono::milliseconds(100));
    ASSERT_FALSE(taken.ok()) << "went on beside a judgement under way";
    EXPECT_NE(taken.message().find("another process is checking the index"), std::string::npos)
        << taken.message();
    EXPECT_FALSE(db::Alone::take(index).has_value());
}

TEST_F(AloneTest, AnIndexAnotherProgramHasOpenIsLeftToItWithoutWaiting) {
    tu::SqliteShell reader(index);
    ASSERT_TRUE(reader.run("BEGIN; SELECT count(*) FROM t;"));
    const auto taken = db::Alone::take_or_wait(index, std::chrono::seconds(20));
    ASSERT_TRUE(taken.ok()) << taken.message();
    EXPECT_FALSE(taken->has_value());
    reader.end();
    const auto after = db::Alone::take_or_wait(index, std::chrono::seconds(20));
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_TRUE(after->has_value());
}

// Opening an index while another process holds it. A start beside a program that had the index
// to itself (its exclusive transaction, or another process judging the log) got -2 and nothing
// else, which the application could only show as the code: "the index cannot be opened", as for
// another program's file. Now the open waits a few seconds for the other process, and when it
// still holds the index, the "recovery" reply says who holds it and what to do.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "db/holder.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

// Another process holding the index, and how it lets go.
struct Keeper {
    pid_t pid = 0;
    std::string program;
    std::function<void()> let_go;
};

// The ways another process holds the index: the sqlite3 shell in an exclusive transaction of
// exclusive locking mode, another process holding the proof that nobody has the index open (as
// it does while it judges the log), and the shell in a write transaction that it keeps open (no
// lock on the file tells it: SQLite waits for its own lock in the log, then says it is locked).
enum class Hold { Exclusive, Proof, Writing };

const char* name(Hold h) {
    switch (h) {
        case Hold::Exclusive:
            return "an exclusive transaction";
        case Hold::Proof:
            return "another process's proof";
        case Hold::Writing:
            return "a write transaction";
    }
    return "?";
}

Keeper hold(Hold how, const std::string& index) {
    if (how == Hold::Proof) {
        auto child = std::make_shared<tu::Piped>(std::vector<std::string>{USE_HOLDER, index, "0", "alone"});
        EXPECT_EQ(child->line(), "held") << "use_holder took no proof";
        return {child->pid(), "use_holder", [child] { EXPECT_EQ(child->finish(), 0); }};
    }
    auto shell = std::make_shared<tu::SqliteShell>(index);
    EXPECT_TRUE(
        how == Hold::Exclusive
            ? shell->run("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM files;")
            : shell->run("BEGIN IMMEDIATE; INSERT INTO rules(kind, pattern) VALUES ('protect', '/kept');"));
    return {shell->pid(), "sqlite3", [shell] { shell->end(); }};
}

// Whether the lock that keeps readers out of the index is held by another process: SQLite's
// shared lock range written over.
bool readers_kept_out(const std::string& index) {
    for (const auto& l : tu::locks_on(index))
        if (l.type == "WRITE" && l.pid != ::getpid() && l.first == "1073741826") return true;
    return false;
}

json recovery() {
    return tu::ok(tu::query(json{{"op", "recovery"}}));
}

class BusyOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cv_open(index.c_str()), 0);
        // Another index in service, so that this process has none of the first one's files open.
        ASSERT_EQ(cv_open(other.c_str()), 0);
        tu::ok(tu::query(json{{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "/in-the-other"}}));
    }
    void TearDown() override { db::on_wait_for_holder({}); }

    tu::TempDir dir;
    std::string index = dir.file("index.sqlite"), other = dir.file("other.sqlite");
};

}  // namespace

// The other process lets go while the start waits: the start opens the index, and says nothing
// of the wait.
TEST_F(BusyOpen, AStartWaitsForAProcessThatHoldsTheIndexAndOpensOnceItLetsGo) {
    for (Hold how : {Hold::Exclusive, Hold::Proof}) {
        SCOPED_TRACE(name(how));
        Keeper keeper = hold(how, index);
        ASSERT_TRUE(readers_kept_out(index));
        std::promise<void> waiting;
        std::atomic<bool> told{false};
        db::on_wait_for_holder([&] {
            if (!told.exchange(true)) waiting.set_value();
        });
        int32_t rc = 1;
        std::thread start([&] { rc = cv_open(index.c_str()); });
        const bool waited =
            waiting.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        keeper.let_go();
        start.join();
        db::on_wait_for_holder({});
        EXPECT_TRUE(waited) << "the start did not wait for the other process";
        ASSERT_EQ(rc, 0);
        EXPECT_FALSE(recovery().is_object() && recovery().contains("open_failed")) << recovery().dump();
        // The index itself is in service, not the other one.
        EXPECT_EQ(tu::ok(tu::query(json{{"op", "rules"}})).dump().find("/in-the-other"), std::string::npos);
        ASSERT_EQ(cv_open(other.c_str()), 0);
    }
}

// The other process holds on past the wait: the start gives up with the code it always gave,
// the index in service stays, and the reply of "recovery" names the other program and its
// process and says what to do; the next start, once it has let go, opens the index and the
// reason is gone.
TEST_F(BusyOpen, AStartBesideAProcessThatKeepsHoldingItSaysWhoHoldsItAndWhatToDo) {
    for (Hold how : {Hold::Exclusive, Hold::Proof, Hold::Writing}) {
        SCOPED_TRACE(name(how));
        Keeper keeper = hold(how, index);
        EXPECT_EQ(cv_open(index.c_str()), -2);
        const json report = recovery();
        ASSERT_TRUE(report.is_object()) << report.dump();
        const std::string why = report.value("open_failed", "");
        const std::string who = "another program (" + keeper.program + ", process " +
                                std::to_string(keeper.pid) + ") held the index for more than ";
        EXPECT_TRUE(why.starts_with(who)) << why;
        EXPECT_TRUE(why.ends_with(" seconds; quit it or let it finish, then try again")) << why;
        // The index served before answers still, and the other process kept its hold.
        EXPECT_NE(tu::ok(tu::query(json{{"op", "rules"}})).dump().find("/in-the-other"), std::string::npos);
        if (how != Hold::Writing) EXPECT_TRUE(readers_kept_out(index));
        keeper.let_go();
        ASSERT_EQ(cv_open(index.c_str()), 0);
        EXPECT_FALSE(recovery().is_object() && recovery().contains("open_failed")) << recovery().dump();
        ASSERT_EQ(cv_open(other.c_str()), 0);
    }
}

// A failure that is no wait says why too, in the core's words, and a later open that succeeds
// takes the reason away.
TEST_F(BusyOpen, AnyFailedOpenSaysWhyUntilAnOpenSucceeds) {
    const std::string folder = dir.file("a-folder");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(cv_open(folder.c_str()), -2);
    EXPECT_TRUE(recovery().value("open_failed", "").ends_with(", not an index file")) << recovery().dump();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_FALSE(recovery().is_object() && recovery().contains("open_failed")) << recovery().dump();
}

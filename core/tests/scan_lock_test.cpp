// One scan at a time on one index, across processes. Two first scans of different roots
// started at once on one empty index lost one root's rows now and then, both ending "done":
// each chose to rewrite the whole table before its write transaction began, and the later
// one replaced the table the earlier one had filled.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvane.h"
#include "db/paths.h"
#include "db/schema.h"
#include "scan/run.h"
#include "scan/walker.h"
#include "scan/writer.h"
#include "test_util.h"

extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

class ScanLock : public tu::ScanFixture {
  protected:
    json scan(const fs::path& what) {
        return tu::scan_and_wait({{"roots", {what.string()}}, {"last_used", false}, {"dupes", false}});
    }
    // The number of file rows under `under` in the index at `db`.
    static int64_t rows_under(const std::string& db, const fs::path& under) {
        const std::string prefix = under.string() + "/";
        return tu::rows(db, "SELECT count(*) FROM files WHERE substr(path, 1, " +
                                std::to_string(prefix.size()) + ") = " + tu::sql_quote(prefix))[0]
            .get<int64_t>();
    }
};

TEST_F(ScanLock, AScanOfAnotherProcessCountsAsRunning) {
    tu::write_file(root / "a/one", 10);
    // flock(2) locks belong to the open file: a descriptor of this test's own stands for
    // the other process.
    const int other = ::open((dbfile + ".scan-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(cv_scan_start(json{{"roots", {root.string()}}, {"last_used", false}}.dump().c_str()), 1);
    EXPECT_NE(tu::ok(tu::query({{"op", "progress"}}))["state"], "running");
    EXPECT_EQ(rows_under(dbfile, root), 0);
    ::close(other);

    EXPECT_EQ(scan(root)["state"], "done");
    EXPECT_EQ(rows_under(dbfile, root), 1);
    // The scan let go of the lock as it ended: the next one starts.
    EXPECT_EQ(scan(root)["state"], "done");
}

TEST_F(ScanLock, TheWriterRefusesAWayOfWritingThatNoLongerHolds) {
    tu::write_file(root / "a/one", 10);
    tu::write_file(root / "b/two", 10);
    ASSERT_EQ(scan(root / "a")["state"], "done");
    // Planned on an empty index: replace the whole table. Rows of another root came since.
    scan::RootRange planned;
    planned.root = (root / "b").string();
    std::tie(planned.lo, planned.hi) = db::under_range(planned.root);
    planned.whole = true;
    planned.by_difference = false;
    auto conn = db::open(dbfile);
    ASSERT_TRUE(conn) << conn.message();
    scan::Ctx ctx;
    scan::Walk walk(ctx, planned.root, 1);  // never started: the writer refuses before it lists
    const scan::WriterResult result = scan::writer(conn->get(), planned, walk, 1, ctx, dbfile);
    EXPECT_EQ(result.state, scan::WriterResult::State::Error);
    EXPECT_EQ(result.error, "The index changed while the scan started: scan again");
    EXPECT_EQ(rows_under(dbfile, root / "a"), 1);
}

// Starts scan_process for `root` on `db`; it begins when `go` reaches its end.
pid_t start_scan(const std::string& db, const fs::path& root, int go) {
    const std::string fd = std::to_string(go);
    std::vector<std::string> args{SCAN_PROCESS, db, root.string(), fd};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, SCAN_PROCESS, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// A scan whose process was killed during its walk kept its row "running" past every later open
// of a process that had the index open already, and the next start of the application said
// nothing of it. Every writing open marks it "interrupted" now, once its process has ended; the
// row of a scan that still runs in another process stays "running".
TEST_F(ScanLock, EveryOpenMarksTheScanOfAKilledProcessInterruptedAndNoLiveOne) {
    for (int i = 0; i < 20; ++i) tu::write_file(root / "big" / std::to_string(i), 10);
    tu::write_file(root / "big/hold/inside", 10);
    int go[2], out[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::fcntl(go[1], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(out[0], F_SETFD, FD_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{SCAN_PROCESS, dbfile, (root / "big").string(), std::to_string(go[0]),
                                  "hold"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, SCAN_PROCESS, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(go[0]);
    ::close(go[1]);
    ::close(out[1]);
    char said[5] = {};
    ASSERT_EQ(::read(out[0], said, 4), 4) << "the scan process ended before its walk was held";
    ::close(out[0]);
    EXPECT_EQ(std::string(said), "held");
    const std::string state = "SELECT state FROM scans ORDER BY id";
    ASSERT_EQ(tu::rows(dbfile, state), json::array({"running"}));

    // While it runs, an open here leaves its row as it is.
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    EXPECT_EQ(tu::rows(dbfile, state), json::array({"running"}));
    EXPECT_EQ(tu::ok(tu::query({{"op", "overview"}}))["lastScan"]["state"], "running");

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // This process has had the index open throughout: the open is a further one.
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    EXPECT_EQ(tu::rows(dbfile, state), json::array({"interrupted"}));
    EXPECT_EQ(tu::ok(tu::query({{"op", "overview"}}))["lastScan"]["state"], "interrupted");
    // A scan of this process afterwards is its own row, and ends "done".
    EXPECT_EQ(scan(root / "big")["state"], "done");
    EXPECT_EQ(tu::rows(dbfile, state), json::array({"interrupted", "done"}));
}

TEST_F(ScanLock, TwoFirstScansStartedAtOnceKeepEveryRowOrOneIsRefused) {
    constexpr int RUNS = 20, FILES = 1500;
    const fs::path one = root / "one", two = root / "two";
    for (int i = 0; i < FILES; ++i) {
        tu::write_file(one / std::to_string(i % 30) / std::to_string(i), 1);
        tu::write_file(two / std::to_string(i % 30) / std::to_string(i), 1);
    }
    int refused = 0;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string db = dir.file("shared-" + std::to_string(run) + ".sqlite");
        ASSERT_EQ(cv_open(db.c_str()), 0);  // the empty index both open
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::fcntl(go[1], F_SETFD, FD_CLOEXEC), 0);  // only this process holds the writing end
        const pid_t a = start_scan(db, one, go[0]);
        const pid_t b = start_scan(db, two, go[0]);
        ::close(go[0]);
        ::close(go[1]);  // both begin now
        int status_a = 0, status_b = 0;
        ASSERT_EQ(::waitpid(a, &status_a, 0), a);
        ASSERT_EQ(::waitpid(b, &status_b, 0), b);
        ASSERT_TRUE(WIFEXITED(status_a) && WIFEXITED(status_b));
        const int ends[2] = {WEXITSTATUS(status_a), WEXITSTATUS(status_b)};
        const fs::path roots[2] = {one, two};
        int done = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(ends[i] == 0 || ends[i] == 10) << roots[i] << " ended with " << ends[i];
            if (ends[i] == 10) {
                ++refused;
                continue;
            }
            ++done;
            EXPECT_EQ(rows_under(db, roots[i]), FILES) << roots[i] << " said done";
        }
        EXPECT_GE(done, 1);
    }
    std::printf("two scans at once, %d runs: %d second scans refused\n", RUNS, refused);
}

}  // namespace

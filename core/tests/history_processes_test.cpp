// The trash log beside other processes on one index. A "trash_record" logged its batch in
// one transaction and took the paths out of the index in a second one that read before it
// wrote: with other writers about it answered "database is locked" for batches already
// logged (a retry logged them twice, their files stayed listed), and a process killed
// between the two left the log without the removal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "corvane.h"
#include "test_util.h"

extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

class TrashProcesses : public tu::ScanFixture {
  protected:
    json scan() {
        return tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", false}});
    }
    int64_t count(const std::string& sql) { return tu::rows(dbfile, sql)[0].get<int64_t>(); }
    // The file rows at or below `p`.
    int64_t files_under(const fs::path& p) {
        const std::string prefix = p.string() + "/";
        return count("SELECT count(*) FROM files WHERE path = " + tu::sql_quote(p.string()) +
                     " OR substr(path, 1, " + std::to_string(prefix.size()) + ") = " + tu::sql_quote(prefix));
    }
};

// Starts history_process with `args`; the descriptors without FD_CLOEXEC go with it.
pid_t start(const std::vector<std::string>& given) {
    std::vector<std::string> args{HISTORY_PROCESS};
    args.insert(args.end(), given.begin(), given.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, HISTORY_PROCESS, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// What the exit code of a "record" process means (history_process.cpp).
std::string record_end(int code) {
    if (code == 101) return "the index did not open (cv_open failed)";
    if (code == 102) return "it could not write its list of acknowledged requests";
    return std::to_string(code) + " error replies (see its output above)";
}

std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// Four processes, each logging batches and adding exclude rules while this one logs edits:
// every request is answered ok (a busy index is waited for), the log holds exactly the
// acknowledged batches, once each, and what they and the rules name is out of the index.
TEST_F(TrashProcesses, SeveralWritersEachGetEveryBatchLoggedAndRemovedOnce) {
    constexpr int CHILDREN = 4, BATCHES = 30;
    for (int k = 0; k < CHILDREN; ++k)
        for (int i = 0; i < BATCHES; ++i) {
            const fs::path mine = root / ("c" + std::to_string(k));
            tu::write_file(mine / ("b" + std::to_string(i)) / "f0", 4096);
            tu::write_file(mine / ("b" + std::to_string(i)) / "f1", 4096);
            tu::write_file(mine / ("x" + std::to_string(i)), 4096);
            tu::write_file(mine / "stays" / std::to_string(i), 4096);
        }
    ASSERT_EQ(scan()["state"], "done");
    ASSERT_EQ(files_under(root), CHILDREN * BATCHES * 4);

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::fcntl(go[1], F_SETFD, FD_CLOEXEC), 0);  // only this process holds the writing end
    std::vector<pid_t> children;
    for (int k = 0; k < CHILDREN; ++k)
        children.push_back(
            start({"record", dbfile, std::to_string(go[0]), root.string(), "c" + std::to_string(k),
                   std::to_string(BATCHES), dir.file("acked-" + std::to_string(k))}));
    ::close(go[0]);
    ::close(go[1]);  // all begin now

    // This process writes too until they are all done.
    int edits = 0, edit_errors = 0;
    std::vector<int> status(CHILDREN, -1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int left = CHILDREN; left > 0 && std::chrono::steady_clock::now() < deadline;) {
        const json item{{"original", "/o"}, {"output", "/p"}, {"before", 2}, {"after", 1}};
        const json reply = tu::query({{"op", "edit_record"},
                                      {"batch", "edit-" + std::to_string(edits++)},
                                      {"items", json::array({item})}});
        if (!reply.contains("ok")) ++edit_errors;
        for (int k = 0; k < CHILDREN; ++k) {
            if (status[k] != -1) continue;
            int got = 0;
            if (::waitpid(children[k], &got, WNOHANG) == children[k]) {
                status[k] = got;
                --left;
            }
        }
    }
    for (int k = 0; k < CHILDREN; ++k) {
        ASSERT_NE(status[k], -1) << "writer " << k << " still runs after two minutes";
        ASSERT_TRUE(WIFEXITED(status[k])) << "writer " << k << " ended by signal";
        EXPECT_EQ(WEXITSTATUS(status[k]), 0) << "writer " << k << ": " << record_end(WEXITSTATUS(status[k]));
    }
    EXPECT_EQ(edit_errors, 0);

    std::set<std::string> batches, patterns;
    for (int k = 0; k < CHILDREN; ++k)
        for (const auto& line : lines_of(dir.file("acked-" + std::to_string(k)))) {
            if (line.starts_with("trash ")) batches.insert(line.substr(6));
            if (line.starts_with("rule ")) patterns.insert(line.substr(5));
        }
    EXPECT_EQ(batches.size(), size_t{CHILDREN * BATCHES});
    EXPECT_EQ(patterns.size(), size_t{CHILDREN * BATCHES});
    std::set<std::string> logged;
    for (const auto& b : tu::rows(dbfile, "SELECT DISTINCT batch FROM trash_log")) logged.insert(b);
    EXPECT_EQ(logged, batches);
    EXPECT_EQ(count("SELECT count(*) FROM trash_log"), 2 * static_cast<int64_t>(batches.size()));
    std::set<std::string> ruled;
    for (const auto& p :
         tu::rows(dbfile, "SELECT pattern FROM rules WHERE kind = 'exclude' AND pattern LIKE " +
                              tu::sql_quote(root.string() + "/%")))
        ruled.insert(p);
    EXPECT_EQ(ruled, patterns);

    // Only the files no request named are left, and the folder totals agree with them.
    for (int k = 0; k < CHILDREN; ++k) {
        const fs::path mine = root / ("c" + std::to_string(k));
        EXPECT_EQ(files_under(mine), BATCHES) << mine;
        EXPECT_EQ(files_under(mine / "stays"), BATCHES) << mine;
    }
    EXPECT_EQ(count("SELECT file_count FROM folders WHERE path = " + tu::sql_quote(root.string())),
              CHILDREN * BATCHES);
}

// A process killed while its "trash_record" is taking the paths out of the index leaves
// neither the log nor the removal: both are one transaction.
TEST_F(TrashProcesses, AKillInsideTheRemovalLeavesNeitherLogNorRemoval) {
    constexpr int FILES = 300;
    json items = json::array();
    for (int i = 0; i < FILES; ++i) {
        const fs::path p = root / "big" / std::to_string(i % 10) / std::to_string(i);
        tu::write_file(p, 4096);
        items.push_back(
            {{"original", p.string()}, {"trashed", "/trash/" + std::to_string(i)}, {"size", 4096}});
    }
    ASSERT_EQ(scan()["state"], "done");
    ASSERT_EQ(files_under(root / "big"), FILES);
    const std::string request = dir.file("request.json");
    std::ofstream(request) << json{{"op", "trash_record"}, {"batch", "big"}, {"items", items}}.dump();

    int sign[2];
    ASSERT_EQ(::pipe(sign), 0);
    ASSERT_EQ(::fcntl(sign[0], F_SETFD, FD_CLOEXEC), 0);
    const pid_t child = start({"stop-in-removal", dbfile, std::to_string(sign[1]), request});
    ::close(sign[1]);
    // The child writes a byte once it deletes its first row; the end of the pipe without one
    // means it ended first.
    pollfd wait{sign[0], POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 60000), 1) << "no sign from the child in a minute";
    char byte = 0;
    const bool inside = ::read(sign[0], &byte, 1) == 1;
    ::close(sign[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(inside) << "the request ended before it removed a row: exit "
                        << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    const int64_t logged = count("SELECT count(*) FROM trash_log WHERE batch = 'big'");
    const int64_t listed = files_under(root / "big");
    EXPECT_TRUE((logged == 0 && listed == FILES) || (logged == FILES && listed == 0))
        << logged << " items logged, " << listed << " of " << FILES << " files still listed";
    EXPECT_EQ(count("SELECT file_count FROM folders WHERE path = " + tu::sql_quote((root / "big").string())),
              listed);
}

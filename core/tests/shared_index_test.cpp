// The lists a long-lived process keeps (the overview, the clean-up candidates, the memories
// page) beside another process that writes the same index, as the application, plenko-shrink
// and cvq share one: this test's process holds the index open and asks, query_process writes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane.h"
#include "db/paths.h"
#include "test_util.h"

extern char** environ;

using nlohmann::json;
using testutil::ok;
namespace tu = testutil;

namespace {

constexpr double DAY = 86400;

class SharedIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(db.c_str()), 0);
    }

    // A file of 5 MB untouched for three years: a log or a picture (a memory), both clean-up
    // candidates.
    void file(int64_t id, const std::string& path, const std::string& kind) {
        const std::string t = std::to_string(static_cast<int64_t>(db::now() - 3 * 365 * DAY)) + ".0";
        tu::sql(db,
                "INSERT INTO files(id, path, name, kind, size, logical, created, modified, last_used) "
                "VALUES(" +
                    std::to_string(id) + ", " + tu::sql_quote(path) + ", " +
                    tu::sql_quote(path.substr(path.rfind('/') + 1)) + ", " + tu::sql_quote(kind) +
                    ", 5000000, 5000000, " + t + ", " + t + ", " + t + ")");
    }

    // Runs query_process with `requests` on the index and waits for it; its replies, one a
    // line, are the failure message when it does not end with 0.
    void other_process(const std::vector<json>& requests) {
        const std::string out = dir.file("replies-" + std::to_string(++runs) + ".txt");
        std::vector<std::string> args{QUERY_PROCESS, db};
        for (const auto& r : requests) args.push_back(r.dump());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
        ASSERT_EQ(
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, QUERY_PROCESS, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::ifstream in(out);
        std::stringstream replies;
        replies << in.rdbuf();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "query_process ended with status " << status << ", replies:\n"
            << replies.str();
    }

    static std::vector<std::string> candidate_paths() {
        std::vector<std::string> out;
        const json page = ok(tu::query({{"op", "candidates"}}));
        for (const auto& r : page["rows"]) out.push_back(r["path"]);
        std::sort(out.begin(), out.end());
        return out;
    }
    static json memory_years() { return ok(tu::query({{"op", "memories"}}))["years"]; }

    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string db;
    int runs = 0;
};

}  // namespace

TEST_F(SharedIndex, CachedListsFollowWhatAnotherProcessWrites) {
    file(1, "/data/a.log", "log");
    file(2, "/data/b.log", "log");
    file(3, "/data/c.log", "log");
    file(4, "/p/one.jpg", "image");
    file(5, "/p/two.jpg", "image");
    ASSERT_EQ(ok(tu::query({{"op", "overview"}}))["files"], 5);
    ASSERT_EQ(candidate_paths(), (std::vector<std::string>{"/data/a.log", "/data/b.log", "/data/c.log",
                                                           "/p/one.jpg", "/p/two.jpg"}));
    const json years = memory_years();
    ASSERT_EQ(years.size(), 1u) << years;
    ASSERT_EQ(years[0]["count"], 2) << years;

    // The other process moves a log and a picture to the Trash.
    other_process({{{"op", "trash_record"},
                    {"batch", "b1"},
                    {"items", {{{"original", "/data/a.log"}}, {{"original", "/p/one.jpg"}}}}}});
    EXPECT_EQ(ok(tu::query({{"op", "overview"}}))["files"], 3);
    EXPECT_EQ(candidate_paths(), (std::vector<std::string>{"/data/b.log", "/data/c.log", "/p/two.jpg"}));
    EXPECT_EQ(memory_years()[0]["count"], 1) << memory_years();

    // This process's own write then patches a list that holds the other's change; a write
    // of the other process after that is seen again.
    ok(tu::query({{"op", "trash_record"}, {"batch", "b2"}, {"items", {{{"original", "/data/b.log"}}}}}));
    EXPECT_EQ(candidate_paths(), (std::vector<std::string>{"/data/c.log", "/p/two.jpg"}));
    EXPECT_EQ(ok(tu::query({{"op", "overview"}}))["files"], 2);
    EXPECT_EQ(memory_years()[0]["count"], 1) << memory_years();
    other_process({{{"op", "trash_record"},
                    {"batch", "b3"},
                    {"items", {{{"original", "/data/c.log"}}, {{"original", "/p/two.jpg"}}}}}});
    EXPECT_EQ(candidate_paths(), std::vector<std::string>{});
    EXPECT_EQ(ok(tu::query({{"op", "overview"}}))["files"], 0);
    EXPECT_EQ(memory_years(), json::array());
}

// The lists a long-lived process keeps (the overview, the clean-up candidates, the memories
// page, the vectors of meaning search) beside another process that writes the same index, as
// the application, plenko-shrink and cvq share one: this test's process holds the index open
// and asks, query_process writes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
    void other_process(const std::vector<json>& requests, std::vector<json>* answers = nullptr) {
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
        if (!answers) return;
        answers->clear();
        for (std::string line; std::getline(replies, line);) answers->push_back(json::parse(line)["ok"]);
        ASSERT_EQ(answers->size(), requests.size()) << replies.str();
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

namespace {

// A unit vector of 64 parts: `along` in the first and the rest in part `axis` (1..63). Its
// score against the first axis is `along` exactly, as each `along` below is a half.
json toward(double along, int axis) {
    json v = json::array();
    for (int i = 0; i < 64; ++i) v.push_back(i == 0 ? along : i == axis ? std::sqrt(1 - along * along) : 0.0);
    return v;
}

json vectors(const std::vector<std::pair<std::string, json>>& items) {
    json out = json::array();
    for (const auto& [path, vec] : items) out.push_back({{"path", path}, {"key", "k"}, {"vec", vec}});
    return {{"op", "embed_set"}, {"items", out}};
}

}  // namespace

// The vectors behind meaning search, clusters, the preview of a meaning rule (with its
// estimate of how a query scores against everything stored) and the work list, while another
// process stores, replaces and drops vectors: after each step this process answers as a
// process that opens the index then.
TEST_F(SharedIndex, MeaningAnswersFollowVectorsAnotherProcessWrites) {
    for (int i = 0; i < 10; ++i) file(i + 1, "/d/f" + std::to_string(i) + ".txt", "text");
    auto path = [](int i) { return "/d/f" + std::to_string(i) + ".txt"; };
    const json first_axis = toward(1, 1);
    const std::vector<json> reads = {
        {{"op", "embed_search"}, {"vector", first_axis}, {"limit", 20}},
        {{"op", "clusters"}},
        {{"op", "rule_preview"}, {"vector", first_axis}, {"threshold", 1}},
        {{"op", "embed_pending"}, {"limit", 20}},
    };
    auto here = [&] {
        std::vector<json> out;
        for (const auto& r : reads) out.push_back(ok(tu::query(r)));
        return out;
    };
    auto hits = [](const json& search) {
        std::vector<std::string> out;
        for (const auto& h : search) out.push_back(h["path"]);
        return out;
    };
    auto answers_as_a_fresh_process = [&](const char* step) {
        std::vector<json> mine = here();
        std::vector<json> fresh;
        other_process(reads, &fresh);
        for (size_t i = 0; i < reads.size(); ++i)
            EXPECT_EQ(mine[i], fresh[i]) << step << ": " << reads[i]["op"];
        return mine;
    };

    // This process stores vectors of six files apart from each other, each scoring its own
    // share of the first axis.
    std::vector<std::pair<std::string, json>> apart;
    for (int i = 0; i < 6; ++i) apart.emplace_back(path(i), toward(0.125 * i, i + 1));
    ok(tu::query(vectors(apart)));
    std::vector<json> now = answers_as_a_fresh_process("own vectors");
    EXPECT_EQ(hits(now[0]), (std::vector<std::string>{path(5), path(4), path(3), path(2), path(1), path(0)}));
    EXPECT_EQ(now[1], json::array());

    // The other process gives eight files vectors close to the first axis: two of them new.
    std::vector<std::pair<std::string, json>> close;
    for (int i = 0; i < 8; ++i) close.emplace_back(path(i), toward(0.9921875 - 0.0078125 * i, i + 1));
    other_process({vectors(close)});
    now = answers_as_a_fresh_process("the other's vectors");
    EXPECT_EQ(hits(now[0]).size(), 8u);
    EXPECT_EQ(hits(now[0]).front(), path(0));
    ASSERT_EQ(now[1].size(), 1u) << now[1];
    EXPECT_EQ(now[1][0]["count"], 8);
    EXPECT_EQ(now[2]["count"], 0);  // everything scores alike: nothing stands out

    // It replaces the same eight: as many vectors as before, one of them on the first axis.
    std::vector<std::pair<std::string, json>> one_stands_out;
    for (int i = 0; i < 8; ++i) one_stands_out.emplace_back(path(i), toward(i == 7 ? 1 : 0.0625 * i, i + 1));
    other_process({vectors(one_stands_out)});
    now = answers_as_a_fresh_process("the same number of vectors replaced");
    EXPECT_EQ(hits(now[0]).front(), path(7));
    EXPECT_EQ(now[1], json::array());
    EXPECT_EQ(now[2]["count"], 1);

    // It stores one more, then this process stores another with no read between: its own
    // store must not patch the vectors it holds from before.
    other_process({vectors({{path(8), toward(0.5, 9)}})});
    ok(tu::query(vectors({{path(9), toward(0.4375, 10)}})));
    now = answers_as_a_fresh_process("a store of each");
    EXPECT_EQ(hits(now[0]).size(), 10u);

    // It drops every vector.
    other_process({{{"op", "embed_drop"}}});
    now = answers_as_a_fresh_process("dropped");
    EXPECT_EQ(now[0], json::array());
    EXPECT_EQ(now[3].size(), 10u) << now[3];  // every file needs its vector again
}

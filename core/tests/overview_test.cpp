// "overview": totals and lists cached per index generation, proposal counts and disk space
// on every call, and bytes per category computed from kind and path while rows lack one.
#include "query/overview.h"

#include <map>

#include "corvane.h"
#include "db/generation.h"
#include "db/paths.h"
#include "db/schema.h"
#include "kind/kind.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

constexpr const char* IDS[] = {"media", "developer", "apps", "app_data", "documents", "downloads", "other"};

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    return out + "'";
}

class Overview : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_dir);
        db = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(db.c_str()), 0);
        db::GENERATION.fetch_add(1);
    }
    void sql(const std::string& s) { unseen ? tu::sql_unseen(s) : tu::sql(db, s); }
    bool unseen = false;  // rows go in through the core's own write connection (tu::sql_unseen)
    // A file idle `idle_days`, with a stored category (NULL when cat < 0).
    void file(int64_t id, const std::string& p, const std::string& kind, int64_t size, double idle_days = 0,
              int cat = 6) {
        const std::string t = std::to_string(static_cast<int64_t>(db::now() - idle_days * 86400)) + ".0";
        sql("INSERT INTO files(id, path, parent, name, kind, size, logical, modified, last_used, cat) "
            "VALUES(" +
            std::to_string(id) + ", " + quote(p) + ", " + quote(db::parent_of(p)) + ", 'n', " + quote(kind) +
            ", " + std::to_string(size) + ", " + std::to_string(size) + ", " + t + ", " + t + ", " +
            (cat < 0 ? "NULL" : std::to_string(cat)) + ")");
    }
    json overview() { return ok(tu::query({{"op", "overview"}})); }
    static std::map<std::string, int64_t> by_id(const json& categories) {
        std::map<std::string, int64_t> out;
        for (const auto& c : categories) out[c["id"]] += c["bytes"].get<int64_t>();
        return out;
    }

    tu::TempDir dir;
    // A home path with a quote and LIKE's two wildcards in it.
    fs::path home_dir = dir.path() / "o'h%m_e";
    tu::ScopedEnv home{"HOME", home_dir.string()};
    tu::ScopedEnv xdg_data{"XDG_DATA_HOME", ""};
    tu::ScopedEnv xdg_config{"XDG_CONFIG_HOME", ""};
    tu::ScopedEnv xdg_cache{"XDG_CACHE_HOME", ""};
    std::string db;
};

}  // namespace

TEST_F(Overview, EmptyIndex) {
    json o = overview();
    ASSERT_TRUE(o["disk"].is_object()) << o;
    EXPECT_GT(o["disk"]["total"].get<int64_t>(), 0);
    o.erase("disk");
    EXPECT_EQ(o, json::parse(R"({"bytes":0,"categories":[],"dupGroups":0,"dupWasted":0,"files":0,"grew":[],
        "lastScan":null,"reviewBytes":0,"reviewCount":0,"roots":[],"topFiles":[],"topFolders":[],
        "trashBytes":0,"trashCount":0})"));
}

TEST_F(Overview, ListsAndTotals) {
    sql("INSERT INTO scans(id, root, state) VALUES(1, '/r1', 'done'), (2, '/r2', 'done'), (3, '/r1/inner', "
        "'done');"
        "INSERT INTO folders(path, parent, name, size, file_count) VALUES('/r1', '/', 'r1', 900, 3),"
        "('/r2', '/', 'r2', 500, 2), ('/r1/inner', '/r1', 'inner', 100, 1), ('/r1/big', '/r1', 'big', 700, "
        "1),"
        "('/r2/mid', '/r2', 'mid', 400, 1);"
        "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 'a', 10, 3, 20, NULL, 3, 20), (2, 'b', 10, 2, 10, NULL, 1, 0)");
    file(1, "/r1/big/a.mov", "video", 700, 0, 0);
    file(2, "/r2/mid/b.txt", "document", 400, 0, 4);
    file(3, "/r1/inner/c", "other", 100, 0, 17);  // an unknown code counts as "other"
    json o = overview();
    EXPECT_EQ(o["files"], 3);
    EXPECT_EQ(o["bytes"], 1200);
    EXPECT_EQ(o["dupGroups"], 1);
    EXPECT_EQ(o["dupWasted"], 20);
    EXPECT_EQ(o["lastScan"]["id"], 3);
    std::vector<std::string> roots, folders, files;
    for (const auto& r : o["roots"]) roots.push_back(r["path"]);
    for (const auto& r : o["topFolders"]) folders.push_back(r["path"]);
    for (const auto& r : o["topFiles"]) files.push_back(r["path"]);
    EXPECT_EQ(roots, (std::vector<std::string>{"/r1", "/r2"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"/r1/big", "/r2/mid", "/r1/inner"}));
    EXPECT_EQ(files, (std::vector<std::string>{"/r1/big/a.mov", "/r2/mid/b.txt", "/r1/inner/c"}));
    EXPECT_EQ(by_id(o["categories"]),
              (std::map<std::string, int64_t>{{"documents", 400}, {"media", 700}, {"other", 100}}));
}

TEST_F(Overview, CachedUntilTheIndexGenerationMovesWhileProposalCountsFollowAnswers) {
    file(1, "/data/t20.log", "log", 20000000, 400);
    file(2, "/data/r10.log", "log", 10000000, 200);
    json first = overview();
    EXPECT_EQ(first["files"], 2);
    EXPECT_EQ(first["trashCount"], 1);
    EXPECT_EQ(first["trashBytes"], 20000000);
    EXPECT_EQ(first["reviewCount"], 1);
    EXPECT_EQ(first["reviewBytes"], 10000000);

    // A row put in behind the core's back, then a model answer that makes r10 a trash proposal.
    unseen = true;
    file(3, "/data/witness", "log", 10);
    unseen = false;
    std::string key;
    for (const auto& r : ok(tu::query({{"op", "ilvo_pending"}})))
        if (r["path"] == "/data/r10.log") key = r["key"];
    ASSERT_FALSE(key.empty());
    json answers = json::parse(R"({"action":{"probabilities":{"keep":0,"review":0,"trash":1}},
                                   "recreatable":{"noul":0.8},"memory":{"noul":0}})");
    ok(tu::query(
        {{"op", "ilvo_set"}, {"items", {{{"path", "/data/r10.log"}, {"key", key}, {"answers", answers}}}}}));

    json second = overview();
    EXPECT_EQ(second["files"], 2);  // cached
    EXPECT_EQ(second["topFiles"], first["topFiles"]);
    EXPECT_EQ(second["trashCount"], 2);
    EXPECT_EQ(second["trashBytes"], 30000000);
    EXPECT_EQ(second["reviewCount"], 0);

    ok(tu::query({{"op", "cache_purge"}, {"what", "none"}}));  // advances the index generation
    EXPECT_EQ(overview()["files"], 3);
}

// Home's figures waited for every file's candidate to be scored (the proposal counts), seconds
// on a big index at the first request after an open, though Home shows none of them. Asked
// without them, the overview answers its figures alone.
TEST_F(Overview, WithoutProposalsTheFiguresComeAlone) {
    file(1, "/data/t20.log", "log", 20000000, 400);
    file(2, "/data/r10.log", "log", 10000000, 200);
    const json alone = ok(tu::query({{"op", "overview"}, {"proposals", false}}));
    EXPECT_EQ(alone["files"], 2);
    EXPECT_EQ(alone["bytes"], 30000000);
    EXPECT_TRUE(alone.contains("disk"));
    for (const char* count : {"trashCount", "trashBytes", "reviewCount", "reviewBytes"})
        EXPECT_FALSE(alone.contains(count)) << count;
    // Asked as before, the same figures with the counts.
    const json whole = overview();
    EXPECT_EQ(whole["trashCount"], 1);
    EXPECT_EQ(whole["reviewBytes"], 10000000);
    for (const char* same : {"files", "bytes", "topFiles", "topFolders", "roots", "categories"})
        EXPECT_EQ(whole[same], alone[same]) << same;
}

// The home path was spliced into the category SQL with its quotes doubled, where LIKE took a
// "%" or "_" in it as a wildcard and counted other people's folders as this user's.
TEST_F(Overview, CategoriesOnTheFlyWithQuoteAndWildcardsInHome) {
    const std::string h = home_dir.string();
    // The decoy differs from the home path only where "%" and "_" stand.
    const std::string decoy = (dir.path() / "o'hXXmYe").string();
    file(1, h + "/Library/prefs.plist", "other", 1000, 0, -1);
    file(2, h + "/Downloads/setup.bin", "other", 200, 0, -1);
    file(3, decoy + "/Downloads/x.bin", "other", 30, 0, -1);
    file(4, decoy + "/Library/y.bin", "other", 4, 0, -1);
    file(5, h + "/docs/z", "other", 5000, 0, 2);  // a stored category is ignored in this mode
    EXPECT_EQ(by_id(overview()["categories"]),
              (std::map<std::string, int64_t>{{"app_data", 1000}, {"downloads", 200}, {"other", 5034}}));
}

TEST_F(Overview, CategoriesOnTheFlyAgreeWithTheStoredCategory) {
    auto conn = db::open(db);
    ASSERT_TRUE(conn.ok()) << conn.message();
    const std::string others = (dir.path() / "xdg-cache").string();
    // `base` is the folder the paths below are made in; HOME may name it differently.
    struct Setting {
        std::string home, base, data, config, cache;
    } settings[] = {
        {home_dir.string(), home_dir.string(), "/", "relative/config", others},
        {home_dir.string() + "/", home_dir.string(), "", "", ""},
        {"/", "", "", "", ""},
    };
    const char* rests[] = {"/pic.jpg",         "/Library/Developer/x",
                           "/.hidden/x",       "/.local/share/app/x",
                           "/.local/share",    "/.local/share/x.py",
                           "/.config/x",       "/.cache/x",
                           "/.hidden/App",     "/Applications/x",
                           "/Library/x.pdf",   "/Documents/x.pdf",
                           "/Downloads/x.zip", "/Downloads/x.pdf",
                           "/library/x",       "/Downloads/nokind",
                           "/Library/",        "/.",
                           "/.local/share/"};
    const char* absolute[] = {"/Applications/Foo.app", "/Applications/x.txt", "/elsewhere/tool",
                              "/elsewhere/x", "/xdg-cache-not/y"};
    const char* kinds[] = {"image", "other", "other", "other",    "other",    "code",    "other",
                           "other", "app",   "other", "document", "document", "archive", "document",
                           "other", "",      "other", "other",    "other"};
    const char* absolute_kinds[] = {"app", "document", "binary", "other", "other"};
    for (const Setting& s : settings) {
        tu::ScopedEnv h("HOME", s.home), d("XDG_DATA_HOME", s.data), c("XDG_CONFIG_HOME", s.config),
            k("XDG_CACHE_HOME", s.cache);
        std::vector<std::pair<std::string, std::string>> cases;
        for (size_t i = 0; i < std::size(rests); ++i) cases.emplace_back(s.base + rests[i], kinds[i]);
        for (size_t i = 0; i < std::size(absolute); ++i) cases.emplace_back(absolute[i], absolute_kinds[i]);
        cases.emplace_back(others + "/y", "other");
        cases.emplace_back(others, "other");
        for (const auto& [path, kind] : cases) {
            ASSERT_TRUE(db::exec(conn->get(), "DELETE FROM files"));
            ASSERT_TRUE(db::exec(conn->get(), "INSERT INTO files(path, name, kind, size, logical) VALUES(" +
                                                  quote(path) + ", 'n', " +
                                                  (kind.empty() ? "NULL" : quote(kind)) + ", 1, 1)"));
            auto got = query::categories_on_the_fly(conn->get());
            ASSERT_TRUE(got.ok()) << got.message();
            EXPECT_EQ(got.value(), json::parse(std::string(R"([{"bytes":1,"id":")") +
                                               IDS[static_cast<int>(kind::category(path, kind))] + "\"}]"))
                << "HOME=" << s.home << " path " << path << " kind " << kind;
        }
    }
}

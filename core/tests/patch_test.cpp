// Keeping the cached candidate list current after "ilvo_set", "vision_set", "embed_set" and
// "trash_record" without rebuilding it. A file row put in behind the core's back (through its
// own write connection, so that no counter moves and no other connection commits) is the
// witness: a rebuilt list would show it, a patched one does not.
#include "query/patch.h"

#include <mutex>

#include "corvane.h"
#include "db/generation.h"
#include "db/paths.h"
#include "db/schema.h"
#include "decide/order.h"
#include "embed/index.h"
#include "query/candidates_cache.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace tu = testutil;

namespace {

using tu::DAY;

class Patch : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(path.c_str()), 0);
        auto c = db::open(path);
        ASSERT_TRUE(c.ok());
        conn = std::move(c).value();
        embed::index_reset();
        db::GENERATION.fetch_add(1);
    }
    void sql(const std::string& s) { tu::sql(path, s); }

    static std::string file_sql(int64_t id, const std::string& p, int64_t size, double idle_days,
                                const std::string& kind) {
        auto t = std::to_string(static_cast<int64_t>(db::now() - idle_days * DAY)) + ".0";
        return "INSERT INTO files(id, path, name, kind, size, logical, modified, last_used) VALUES(" +
               std::to_string(id) + ", '" + p + "', '" + p.substr(p.rfind('/') + 1) + "', '" + kind + "', " +
               std::to_string(size) + ", " + std::to_string(size) + ", " + t + ", " + t + ")";
    }
    void file(int64_t id, const std::string& p, int64_t size, double idle_days,
              const std::string& kind = "log") {
        sql(file_sql(id, p, size, idle_days, kind));
    }
    // The witness row, an old 90 MB log.
    void witness() { tu::sql_unseen(file_sql(99, "/data/witness.log", 90000000, 400, "log")); }
    // The word a list read now is keyed on.
    uint64_t word() { return db::cache_word(conn.get()).key(); }

    // The cached list and its word, as the cache holds them now.
    std::pair<std::shared_ptr<const query::CandList>, uint64_t> cached() {
        std::lock_guard lock(query::CAND_CACHE.mutex);
        return {query::CAND_CACHE.list, query::CAND_CACHE.word};
    }
    const decide::Cand* find(const std::string& p) {
        for (const auto& c : *cached().first)
            if (c->path == p) return c.get();
        return nullptr;
    }
    std::vector<std::string> list_paths() {
        std::vector<std::string> out;
        for (const auto& c : *cached().first) out.push_back(c->path);
        return out;
    }
    std::vector<std::string> candidate_paths() {
        std::vector<std::string> out;
        json page = ok(tu::query({{"op", "candidates"}}));
        for (const auto& r : page["rows"]) out.push_back(r["path"]);
        return out;
    }

    // What query::handle does around an operation that advances the model-data counter.
    json patch(const std::string& op, const json& request) {
        const db::Word before = db::cache_word(conn.get());
        db::AI_GENERATION.fetch_add(1);
        json result = {{"stored", 1}};
        query::patch_candidates(conn.get(), op, request, before, result);
        return result;
    }

    tu::ScopedEnv home{"HOME", "/home/t"};
    tu::TempDir dir;
    std::string path;
    db::Conn conn;
};

}  // namespace

TEST_F(Patch, IlvoSetMovesTheCandidateToItsPlace) {
    // Old logs are "trash"; a log idle 200 days is "review" until a model answer tips it.
    file(1, "/data/t20.log", 20000000, 400);
    file(2, "/data/t10.log", 10000000, 400);
    file(3, "/data/t5.log", 5000000, 400);
    file(4, "/data/r10.log", 10000000, 200);
    file(5, "/data/r1.log", 1048576, 200);
    ASSERT_EQ(candidate_paths(), (std::vector<std::string>{"/data/t20.log", "/data/t10.log", "/data/t5.log",
                                                           "/data/r10.log", "/data/r1.log"}));
    auto [list_before, word_before] = cached();
    const std::string key = find("/data/r10.log")->ilvo_key;
    witness();

    json answers = json::parse(R"({"action":{"probabilities":{"keep":0,"review":0,"trash":1}},
                                   "recreatable":{"noul":0.8},"memory":{"noul":0}})");
    auto result =
        patch("ilvo_set", {{"items", {{{"path", "/data/r10.log"}, {"key", key}, {"answers", answers}}}}});
    ASSERT_EQ(result["rows"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stored"], 1);
    EXPECT_EQ(result["rows"][0]["was"], "review");
    const json& row = result["rows"][0]["row"];
    EXPECT_EQ(row["verdict"], "trash");
    EXPECT_EQ(row["ilvo_opinion"], "remove");
    EXPECT_EQ(row["reasons"].back(), "Ilvo: would remove it, easy to get again");

    // After the "trash" files of 10 MB or more, before the first smaller one.
    EXPECT_EQ(list_paths(), (std::vector<std::string>{"/data/t20.log", "/data/t10.log", "/data/r10.log",
                                                      "/data/t5.log", "/data/r1.log"}));
    EXPECT_TRUE(find("/data/r10.log")->answered);
    EXPECT_EQ(cached().second, word());
    // The reader that held the old list still sees it unchanged.
    EXPECT_EQ((*list_before)[3]->path, "/data/r10.log");
    EXPECT_EQ(decide::text((*list_before)[3]->verdict), "review");
    // Served without a rebuild: the witness row is not there.
    EXPECT_EQ(candidate_paths(), list_paths());
}

TEST_F(Patch, IlvoSetEdgeCases) {
    file(1, "/data/a.log", 2000000, 200);
    file(2, "/data/b.log", 2000000, 300);

    // No list built for the word before the operation: nothing patched, cache left stale.
    auto none = patch("ilvo_set", {{"items", {{{"path", "/data/a.log"}, {"key", "k"}}}}});
    EXPECT_EQ(none["rows"], json::array());
    EXPECT_NE(cached().second, word());

    candidate_paths();
    auto list = cached().first;
    witness();
    // Items naming no candidate: the list stays, re-stamped.
    auto nobody =
        patch("ilvo_set", {{"items", {{{"path", "/data/zzz"}, {"key", "k"}}, {{"key", "no path"}}}}});
    EXPECT_EQ(nobody["rows"], json::array());
    EXPECT_EQ(cached().first, list);
    EXPECT_EQ(cached().second, word());

    // Two items for one path: the later counts. Its key is not the file's key now, so the
    // answer is used but not current, and the candidate gets the computed key.
    const std::string key = find("/data/a.log")->ilvo_key;
    json keep = json::parse(R"({"action":{"probabilities":{"keep":1}}})");
    json trash = json::parse(R"({"action":{"probabilities":{"trash":1}}})");
    auto twice = patch("ilvo_set", {{"items",
                                     {{{"path", "/data/a.log"}, {"key", key}, {"answers", keep}},
                                      {{"path", "/data/a.log"}, {"key", "1:2"}, {"answers", trash}}}}});
    ASSERT_EQ(twice["rows"].size(), 1u);
    EXPECT_EQ(twice["rows"][0]["row"]["ilvo"]["p_trash"], 1.0);
    EXPECT_FALSE(find("/data/a.log")->answered);
    EXPECT_EQ(find("/data/a.log")->ilvo_key, key);

    // Blank answers take the answer away again.
    auto blank = patch(
        "ilvo_set", {{"items", {{{"path", "/data/a.log"}, {"key", key}, {"answers", {{"skipped", true}}}}}}});
    ASSERT_EQ(blank["rows"].size(), 1u);
    EXPECT_EQ(blank["rows"][0]["was"], twice["rows"][0]["row"]["verdict"]);
    EXPECT_EQ(blank["rows"][0]["row"]["ilvo"], nullptr);
    EXPECT_EQ(blank["rows"][0]["row"]["ilvo_opinion"], nullptr);
    EXPECT_TRUE(find("/data/a.log")->answered);
    EXPECT_EQ(candidate_paths().size(), 2u);  // still no rebuild
}

TEST_F(Patch, VisionSetChangesTheKeyAndTheScore) {
    file(1, "/data/p.jpg", 3000000, 400, "image");
    candidate_paths();
    const decide::Cand* before = find("/data/p.jpg");
    ASSERT_TRUE(before->ilvo_key.ends_with("|wait"));
    EXPECT_EQ(decide::text(before->verdict), "review");
    witness();

    auto result = patch("vision_set", {{"items",
                                        {{{"path", "/data/p.jpg"},
                                          {"faces", 1},
                                          {"labels", {"sea", 3, "dog"}},
                                          {"tag", "beach"},
                                          {"aesthetic", 0.2}}}}});
    ASSERT_EQ(result["rows"].size(), 1u);
    EXPECT_EQ(result["rows"][0]["was"], "review");
    const json& row = result["rows"][0]["row"];
    EXPECT_EQ(row["verdict"], "keep");
    EXPECT_EQ(row["memory"], 0.7);
    EXPECT_EQ(row["reasons"][0], "Photo: looks like a personal memory");
    EXPECT_EQ(row["visual"]["labels"], json::parse(R"(["sea","dog"])"));
    const decide::Cand* after = find("/data/p.jpg");
    EXPECT_TRUE(after->ilvo_key.ends_with("|f1:u0:tbeach:ldog,sea")) << after->ilvo_key;
    EXPECT_FALSE(after->answered);
    EXPECT_EQ(candidate_paths().size(), 1u);
}

TEST_F(Patch, EmbedSetReMatchesMeaningRules) {
    file(1, "/data/big.bin", 60000000, 1, "binary");
    candidate_paths();

    // Without meaning rules nothing is patched, and the list stays current.
    auto list = cached().first;
    // Vectors of other files, so that the background of similarities is a typical one.
    json items = json::array();
    for (int axis = 1; axis <= 10; ++axis) {
        json v = json::array();
        for (int i = 0; i < 128; ++i) v.push_back(i == axis ? 1.0 : 0.0);
        items.push_back(
            {{"path", "/other/" + std::to_string(axis)}, {"key", "k"}, {"modality", 0}, {"vec", v}});
    }
    items.push_back({{"path", "/data/big.bin"}, {"key", "k"}, {"modality", 0}, {"vec", {1, 0}}});
    auto plain = ok(tu::query({{"op", "embed_set"}, {"items", items}}));
    EXPECT_EQ(plain["rows"], json::array());
    EXPECT_EQ(cached().first, list);
    EXPECT_EQ(cached().second, word());

    // A flag rule whose vector is the file's new vector.
    std::string hex = "003C" + std::string(4 * 127, '0');
    sql("INSERT INTO rules(kind, pattern, mode, threshold, vec) VALUES('flag', 'huge dumps', 'semantic', 0, "
        "X'" +
        hex + "')");
    db::GENERATION.fetch_add(1);  // a new rule is an index change
    candidate_paths();
    witness();
    json vec = json::array();
    for (int i = 0; i < 128; ++i) vec.push_back(i == 0 ? 1.0 : 0.0);
    auto flagged = ok(
        tu::query({{"op", "embed_set"},
                   {"items", {{{"path", "/data/big.bin"}, {"key", "k"}, {"modality", 0}, {"vec", vec}}}}}));
    ASSERT_EQ(flagged["rows"].size(), 1u) << flagged.dump();
    const json& row = flagged["rows"][0]["row"];
    EXPECT_EQ(row["pile"], "flagged");
    EXPECT_EQ(row["reasons"].back(), "Matches \u201chuge dumps\u201d");
    EXPECT_TRUE(find("/data/big.bin")->flagged);
    EXPECT_EQ(candidate_paths().size(), 1u);
}

TEST_F(Patch, TrashRecordDropsCandidatesUnderThePaths) {
    file(1, "/data/dir/a.log", 3000000, 400);
    file(2, "/data/dir/sub/b.log", 2000000, 400);
    file(3, "/data/dirty.log", 4000000, 400);
    file(4, "/data/c.log", 5000000, 400);
    file(5, "/data/d.log", 6000000, 400);
    sql("INSERT INTO folders(path, parent, name, size, file_count) VALUES('/data/dir', '/data', 'dir', "
        "5000000, 2)");
    ASSERT_EQ(candidate_paths().size(), 5u);
    witness();

    auto reply =
        tu::query({{"op", "trash_record"},
                   {"batch", "b1"},
                   {"items", {{{"original", "/data/dir"}}, {{"path", "/data/c.log"}, {"original", "/x"}}}}});
    EXPECT_EQ(ok(reply), true);  // no "rows" on this reply
    EXPECT_EQ(candidate_paths(), (std::vector<std::string>{"/data/d.log", "/data/dirty.log"}));
    EXPECT_EQ(cached().second, word());

    // A failed operation patches nothing; its counter moved, so the next read rebuilds.
    auto failed = tu::query({{"op", "trash_record"},
                             {"batch", "b2"},
                             {"source", "bogus"},
                             {"items", {{{"path", "/data/d.log"}}}}});
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(candidate_paths(),
              (std::vector<std::string>{"/data/witness.log", "/data/d.log", "/data/dirty.log"}));
}

TEST(UnderAny, AncestorsOnly) {
    query::PathSet set{"/a/b"};
    EXPECT_TRUE(query::under_any("/a/b", set));
    EXPECT_TRUE(query::under_any("/a/b/c/d", set));
    EXPECT_FALSE(query::under_any("/a/bc", set));
    EXPECT_FALSE(query::under_any("/a", set));
    EXPECT_FALSE(query::under_any("/a/b", query::PathSet{}));
    EXPECT_FALSE(query::under_any("/a/b", query::PathSet{"/", ""}));
    // A folder written with a trailing "/" names only that exact text.
    EXPECT_FALSE(query::under_any("/a/b/c", query::PathSet{"/a/b/"}));
    EXPECT_TRUE(query::under_any("/a/b/", query::PathSet{"/a/b/"}));
}

TEST(VisualFrom, Members) {
    auto v = query::visual_from(json::parse(
        R"({"faces":2.5,"utility":1,"aesthetic":-1,"memory":"x","tag":7,"labels":["a",null,"b"]})"));
    EXPECT_EQ(v.faces, 0);
    EXPECT_FALSE(v.utility);
    EXPECT_EQ(v.aesthetic, -1.0);
    EXPECT_FALSE(v.memory);
    EXPECT_FALSE(v.tag);
    EXPECT_EQ(v.labels, (std::vector<std::string>{"a", "b"}));
    auto w = query::visual_from(json::parse(R"({"faces":3,"utility":true,"memory":0.5,"tag":"receipt"})"));
    EXPECT_EQ(w.faces, 3);
    EXPECT_TRUE(w.utility);
    EXPECT_EQ(w.memory, 0.5);
    EXPECT_EQ(w.tag, "receipt");
    EXPECT_TRUE(w.labels.empty());
}

TEST_F(Patch, NoPatchOverACommitOfAnotherConnection) {
    file(1, "/data/a.log", 3000000, 400);
    file(2, "/data/b.log", 2000000, 400);
    ASSERT_EQ(candidate_paths().size(), 2u);

    // Committed between the list's build and the operation: the list is rebuilt.
    file(3, "/data/c.log", 1500000, 400);
    ok(tu::query({{"op", "trash_record"}, {"batch", "b1"}, {"items", {{{"original", "/data/a.log"}}}}}));
    EXPECT_EQ(candidate_paths(), (std::vector<std::string>{"/data/b.log", "/data/c.log"}));

    // Committed while the operation ran, after the word it was to be patched from was read.
    const db::Word before = db::cache_word(conn.get());
    ASSERT_EQ(cached().second, before.key());
    file(4, "/data/d.log", 1200000, 400);
    json result = true;
    query::patch_candidates(conn.get(), "trash_record", {{"items", {{{"path", "/data/b.log"}}}}}, before,
                            result);
    EXPECT_EQ(candidate_paths(), (std::vector<std::string>{"/data/b.log", "/data/c.log", "/data/d.log"}));
}

TEST_F(Patch, ThroughTheOperations) {
    // "ilvo_pending" hands out the key; "ilvo_set" with it patches the list and answers rows;
    // a rebuild afterwards (the witness appears) agrees with the patched candidate.
    file(1, "/data/r10.log", 10000000, 200);
    auto pending = ok(tu::query({{"op", "ilvo_pending"}}));
    ASSERT_EQ(pending.size(), 1u) << pending.dump();
    witness();
    json answers = json::parse(R"({"action":{"probabilities":{"keep":0,"review":0,"trash":1}},
                                   "recreatable":{"noul":0.8},"memory":{"noul":0}})");
    auto set = ok(tu::query(
        {{"op", "ilvo_set"},
         {"items", {{{"path", "/data/r10.log"}, {"key", pending[0]["key"]}, {"answers", answers}}}}}));
    EXPECT_EQ(set["stored"], 1);
    ASSERT_EQ(set["rows"].size(), 1u);
    EXPECT_EQ(set["rows"][0]["was"], "review");
    EXPECT_EQ(set["rows"][0]["row"]["verdict"], "trash");
    EXPECT_EQ(candidate_paths(), std::vector<std::string>{"/data/r10.log"});
    EXPECT_EQ(ok(tu::query({{"op", "ilvo_pending"}})), json::array());  // answered now

    db::GENERATION.fetch_add(1);
    json rebuilt = ok(tu::query({{"op", "candidates"}, {"q", "r10"}}))["rows"];
    ASSERT_EQ(rebuilt.size(), 1u);
    json patched = set["rows"][0]["row"];
    rebuilt[0].erase("idle_days");  // the clock moved on between the two
    patched.erase("idle_days");
    EXPECT_EQ(rebuilt[0], patched);

    // Photo notes through "vision_set": a new key, so the file is asked again.
    file(2, "/data/p.jpg", 3000000, 400, "image");
    db::GENERATION.fetch_add(1);
    candidate_paths();
    auto notes = ok(tu::query(
        {{"op", "vision_set"},
         {"items", {{{"path", "/data/p.jpg"}, {"key", "3000000:1"}, {"faces", 0}, {"utility", true}}}}}));
    ASSERT_EQ(notes["rows"].size(), 1u) << notes.dump();
    EXPECT_EQ(notes["rows"][0]["row"]["reasons"].back(), "Looks like a screenshot or document");
    EXPECT_TRUE(find("/data/p.jpg")->ilvo_key.ends_with("|f0:u1:t:l"));
}

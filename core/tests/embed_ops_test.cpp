// The meaning-index operations through cv_query: model signature, counts, scope, search with
// its filters, dropping vectors and the cluster cache.
#include <gtest/gtest.h>

#include <cmath>

#include "corvane.h"
#include "db/generation.h"
#include "db/schema.h"
#include "embed/index.h"
#include "query/meaning.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

// Each test gets its own temporary directory holding the index file, with HOME pointed inside it.
// Tests set up files, rules and duplicates by direct SQL, store vectors through the embed_set
// request, and check the answers to requests as JSON or the resulting rows by SQL.
class MeaningOps : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cv_open(path.c_str()), 0);
        // The in-memory index and the second tier are process-wide; start from this index.
        embed::index_reset();
        // The cluster list is cached by generation, among other keys, so a new generation keeps a
        // list left by an earlier test from answering for this index.
        ++db::GENERATION;
    }
    void sql(const std::string& s) { tu::sql(path, s); }
    json ok(const json& req) { return tu::ok(tu::query(req)); }
    // A reply without an error records a failure and yields "", so the caller's comparison with
    // the expected text fails as well.
    std::string error(const json& req) {
        json r = tu::query(req);
        EXPECT_TRUE(r.contains("error")) << r.dump();
        return r.value("error", "");
    }
    // Opens a connection of its own, so it counts only what the operations have committed. The
    // query must yield at least one row.
    int64_t count(const std::string& q) {
        auto c = db::open(path);
        db::Stmt st(c->get(), q);
        EXPECT_TRUE(st.ok() && st.step().value());
        return st.as_i64(0);
    }
    // Values are spliced into the SQL text, so a path or kind must not contain a single quote. The
    // logical size is one more than the size, which lets a check on a result's size tell the two
    // columns apart.
    void file(int64_t id, const std::string& p, const std::string& kind, int64_t size, int is_package = 0) {
        sql("INSERT INTO files(id, path, name, kind, size, logical, is_package) VALUES(" +
            std::to_string(id) + ", '" + p + "', '" + p.substr(p.rfind('/') + 1) + "', '" + kind + "', " +
            std::to_string(size) + ", " + std::to_string(size + 1) + ", " + std::to_string(is_package) + ")");
    }
    // The key is one byte long, which the expected byte total in the stats relies on. An empty
    // array stores a marker row without a vector.
    void vec(const std::string& p, json v, int modality = 0) {
        ok({{"op", "embed_set"},
            {"items", json::array({{{"path", p}, {"key", "k"}, {"modality", modality}, {"vec", v}}})}});
    }
    std::vector<std::string> search(json req) {
        req["op"] = "embed_search";
        std::vector<std::string> out;
        for (const auto& f : ok(req)) out.push_back(f["path"]);
        return out;
    }

    // Declared first because the initialisers of both path and home use it.
    tu::TempDir dir;
    std::string path = dir.file("index.sqlite");
    tu::ScopedEnv home{"HOME", dir.str() + "/home"};
};

}  // namespace

TEST_F(MeaningOps, ANewSignatureEmptiesVectorsAndRuleVectors) {
    EXPECT_EQ(ok({{"op", "embed_stats"}}), (json{{"audio", 0},
                                                 {"bytes", 0},
                                                 {"image", 0},
                                                 {"pending", 0},
                                                 {"sig", nullptr},
                                                 {"text", 0},
                                                 {"total", 0}}));
    EXPECT_EQ(error({{"op", "embed_config"}}), "sig required");
    EXPECT_EQ(error({{"op", "embed_config"}, {"sig", ""}}), "sig required");
    // The first signature counts as a change too: none was stored, so the answer says reset.
    EXPECT_EQ(ok({{"op", "embed_config"}, {"sig", "m1"}}), (json{{"reset", true}, {"sig", "m1"}}));
    vec("/a.txt", {1, 0});
    vec("/b.jpg", {0, 1}, 1);
    vec("/c.jpg", json::array(), 1);
    // Written by SQL, with one half of 1.0 in little-endian bytes as its vector, so that the
    // change to m2 has a rule vector to clear.
    sql("INSERT INTO rules(kind, pattern, mode, vec, vec_sig) VALUES('protect', 'tax papers', 'semantic', "
        "x'003C', 'm1')");
    EXPECT_EQ(ok({{"op", "embed_config"}, {"sig", "m1"}}), (json{{"reset", false}, {"sig", "m1"}}));
    EXPECT_EQ(count("SELECT count(*) FROM embed"), 3);
    json stats = ok({{"op", "embed_stats"}});
    // The marker for /c.jpg counts in the total but not under image, hence 3 against 1 and 1.
    EXPECT_EQ(stats["total"], 3);
    EXPECT_EQ(stats["text"], 1);
    EXPECT_EQ(stats["image"], 1);
    EXPECT_EQ(stats["sig"], "m1");
    // 4 bytes of vector + path + key for each of the two vectors, path + key for the marker.
    EXPECT_EQ(stats["bytes"], (4 + 6 + 1) * 2 + 6 + 1);

    EXPECT_EQ(ok({{"op", "embed_config"}, {"sig", "m2"}}), (json{{"reset", true}, {"sig", "m2"}}));
    EXPECT_EQ(count("SELECT count(*) FROM embed"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM rules WHERE vec IS NOT NULL OR vec_sig IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM meta WHERE k = 'embed_sig' AND v = 'm2'"), 1);
    EXPECT_TRUE(search({{"vector", {1, 0}}}).empty());  // the in-memory index was reset too
}

TEST_F(MeaningOps, ScopeOperations) {
    // The mode is matched case-sensitively, and a missing mode gets the same message.
    EXPECT_EQ(error({{"op", "embed_scope"}, {"mode", "ONLY"}}), "mode must be \"only\" or \"except\"");
    EXPECT_EQ(error({{"op", "embed_scope"}, {"exts", {"pdf"}}}), "mode must be \"only\" or \"except\"");
    EXPECT_EQ(error({{"op", "embed_scope"}, {"mode", "only"}, {"exts", "pdf"}}), "exts required");
    vec("/h/a.pdf", {1, 0});
    vec("/h/b.txt", {1, 0});
    // Extensions are trimmed, lowercased and stripped of their leading dot; duplicates and
    // non-strings are dropped. " .PDF" and "pdf" become one entry and 3 disappears. The one vector
    // removed is that of /h/b.txt.
    EXPECT_EQ(ok({{"op", "embed_scope"}, {"mode", "only"}, {"exts", {" .PDF", "pdf", 3, " md "}}}),
              (json{{"exts", {"pdf", "md"}}, {"mode", "only"}, {"removed", 1}}));
    EXPECT_EQ(ok({{"op", "embed_scope_get"}}), (json{{"exts", {"pdf", "md"}}, {"mode", "only"}}));
    EXPECT_EQ(ok({{"op", "embed_scope"}, {"mode", "only"}, {"exts", {"pdf", "md"}}})["removed"], 0);

    // Pins the order of the groups and the length of each list, so adding an extension to a group
    // means changing its number here.
    json groups = ok({{"op", "embed_scope_groups"}});
    std::vector<std::pair<std::string, size_t>> seen;
    for (const auto& g : groups) seen.emplace_back(g["name"], g["exts"].size());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{{"documents", 13},
                                                                 {"office", 10},
                                                                 {"code", 37},
                                                                 {"images", 21},
                                                                 {"video", 8},
                                                                 {"audio", 13},
                                                                 {"installers", 23}}));
}

TEST_F(MeaningOps, SearchFiltersAndOffsets) {
    file(1, "/h/a/b/doc.pdf", "document", 2000000);
    // Shares the text prefix /h/a/b with the folder but lies outside it; searches under /h/a/b
    // must not return it.
    file(2, "/h/a/bc/sibling.pdf", "document", 2000000);
    file(3, "/h/a/b/pic.jpg", "image", 2000000);
    file(4, "/h/a/b/small.jpg", "image", 10);
    // The is_package value of 2 keeps this file out of results unless the request sets library.
    file(5, "/h/a/b/lib.jpg", "image", 3000000, 2);
    file(6, "/h/a/b/dup.pdf", "document", 5);
    sql("INSERT INTO dup_members(group_id, file_id) VALUES(1, 6)");
    // The vectors have length of about 1, so the first number is the cosine with the query {1, 0}.
    // The query {2, 0} below shows that queries are normalised: unscaled, this document would get
    // 1.26 and beat the picture's 1.20 + 0.05.
    vec("/h/a/b/doc.pdf", {0.63, 0.7766});
    vec("/h/a/bc/sibling.pdf", {0.99, 0.141});
    vec("/h/a/b/pic.jpg", {0.60, 0.80}, 1);
    vec("/h/a/b/small.jpg", {0.5, 0.866}, 1);
    vec("/h/a/b/lib.jpg", {0.9, 0.436}, 1);
    vec("/h/a/b/dup.pdf", {0.1, 0.995});
    vec("/h/gone.pdf", {1, 0});  // a vector whose file left the index

    EXPECT_EQ(error({{"op", "embed_search"}}), "vector required");
    EXPECT_EQ(error({{"op", "embed_search"}, {"vector", json::array()}}), "vector required");
    EXPECT_TRUE(search({{"vector", {1, 0}}, {"limit", 0}}).empty());
    EXPECT_TRUE(search({{"vector", {1, 0, 0}}}).empty());  // no vector of that length

    // Mixed search: the image at 0.60 + 0.05 ranks above the text at 0.63.
    EXPECT_EQ(
        search({{"vector", {2, 0}}, {"under", "/h/a/b/"}}),
        (std::vector<std::string>{"/h/a/b/pic.jpg", "/h/a/b/doc.pdf", "/h/a/b/small.jpg", "/h/a/b/dup.pdf"}));
    EXPECT_EQ(search({{"vector", {1, 0}}, {"under", "/h/a/b"}, {"library", true}, {"limit", 1}}),
              (std::vector<std::string>{"/h/a/b/lib.jpg"}));
    EXPECT_EQ(search({{"vector", {1, 0}}, {"under", "/h/a/b"}, {"kinds", {"image"}}, {"minSize", 1000000}}),
              (std::vector<std::string>{"/h/a/b/pic.jpg"}));
    EXPECT_EQ(search({{"vector", {1, 0}}, {"dupesOnly", true}}),
              (std::vector<std::string>{"/h/a/b/dup.pdf"}));
    // The root as folder covers every path, and the 7 among the kinds is ignored.
    EXPECT_EQ(search({{"vector", {1, 0}}, {"under", "/"}, {"kinds", {"image", 7}}}),
              (std::vector<std::string>{"/h/a/b/pic.jpg", "/h/a/b/small.jpg"}));

    json images = ok({{"op", "embed_search"}, {"vector", {1, 0}}, {"modality", 1}});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]["modality"], 1);
    EXPECT_NEAR(images[0]["score"].get<double>(), 0.60, 1e-3);  // no offset within one modality
    // A modality of 1.5 is not taken as 1, since a text file answers. The vector of /h/gone.pdf
    // would score 1.0, but without a files row it is left out and 0.99 comes first.
    json mixed = ok({{"op", "embed_search"}, {"vector", {1, 0}}, {"modality", 1.5}, {"limit", 1}});
    EXPECT_NEAR(mixed[0]["score"].get<double>(), 0.99, 1e-3);
    EXPECT_EQ(mixed[0]["path"], "/h/a/bc/sibling.pdf");
    EXPECT_EQ(mixed[0]["size"], 2000000);

    // Seven includes the vector whose file is gone.
    EXPECT_EQ(ok({{"op", "embed_drop"}}), (json{{"removed", 7}}));
    EXPECT_TRUE(search({{"vector", {1, 0}}}).empty());
}

// The filter reads the best hits in rounds; when it drops every hit of the first round (the 300
// images score above the documents), the search goes on into the next one and answers as if it
// had read them all at once: the best documents, equal scores in the order they were stored.
TEST_F(MeaningOps, SearchPastHitsTheFilterDrops) {
    std::string rows = "BEGIN;";
    json items = json::array();
    for (int i = 0; i < 310; ++i) {
        const bool image = i < 300;
        const std::string p = "/h/" + std::to_string(i) + (image ? ".jpg" : ".pdf");
        rows += "INSERT INTO files(id, path, name, kind, size, logical) VALUES(" + std::to_string(i + 1) +
                ", '" + p + "', 'n', '" + (image ? "image" : "document") + "', 1, 1);";
        // Images from 0.99 down; documents at 0.5, two pairs of them equal.
        const double x = image ? 0.99 - i * 0.001 : 0.5 - ((i - 300) / 2) * 0.01;
        // Every item has modality 0, so no offset disturbs the order. Documents 304 and 305 both
        // score 0.48 and the limit of 5 falls between them, so storing order decides. Images lie
        // 0.001 apart, about twice the step of a half just below 1, and so stay distinct.
        items.push_back({{"path", p}, {"key", "k"}, {"modality", 0}, {"vec", {x, std::sqrt(1 - x * x)}}});
    }
    sql(rows + "COMMIT;");
    ok({{"op", "embed_set"}, {"items", items}});
    EXPECT_EQ(
        search({{"vector", {1, 0}}, {"kinds", {"document"}}, {"limit", 5}}),
        (std::vector<std::string>{"/h/300.pdf", "/h/301.pdf", "/h/302.pdf", "/h/303.pdf", "/h/304.pdf"}));
    // Without the filter the first round holds the answer.
    EXPECT_EQ(search({{"vector", {1, 0}}, {"limit", 2}}), (std::vector<std::string>{"/h/0.jpg", "/h/1.jpg"}));
}

TEST_F(MeaningOps, ClusterListIsCachedByGenerationEpochAndThresholds) {
    auto c = db::open(path);
    ASSERT_TRUE(c.ok());
    auto first = query::cached_clusters(c->get(), meaning::Thresholds{0.9f, 0.8f, 0.7f});
    ASSERT_TRUE(first.ok()) << first.message();
    auto again = query::cached_clusters(c->get(), meaning::Thresholds{0.9f, 0.8f, 0.7f});
    EXPECT_EQ(again.value(), first.value());
    // Without thresholds, the ones of the cached list.
    EXPECT_EQ(query::cached_clusters(c->get(), std::nullopt).value(), first.value());
    // One changed threshold is enough for a new list, which also becomes the one that calls
    // without thresholds refer to.
    auto other = query::cached_clusters(c->get(), meaning::Thresholds{0.91f, 0.8f, 0.7f});
    EXPECT_NE(other.value(), first.value());
    vec("/x", {1, 0});  // moves the epoch and the AI counter
    auto after = query::cached_clusters(c->get(), std::nullopt);
    EXPECT_NE(after.value(), other.value());
    // Getting the same list shows that the recomputation without thresholds used 0.91, 0.8 and
    // 0.7, the last ones given.
    EXPECT_EQ(query::cached_clusters(c->get(), meaning::Thresholds{0.91f, 0.8f, 0.7f}).value(),
              after.value());
    EXPECT_TRUE(ok({{"op", "clusters"}, {"tau", 1}, {"limit", -1}}).empty());
}

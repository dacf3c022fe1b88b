// Semantic rules: matching by meaning with cutoffs from the stored vectors, protection by
// meaning, and the operations "rule_test_many", "rule_vec_pending", "rule_vec_set" and
// "rule_preview".
#include <gtest/gtest.h>

#include <cmath>

#include "corvane.h"
#include "db/generation.h"
#include "db/schema.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "embed/search.h"
#include "query/semantic_rules.h"
#include "rules/rules.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

std::vector<float> axis(size_t dim, size_t i, float cos = 1.0f, size_t other = 7) {
    std::vector<float> v(dim, 0.0f);
    v[i] = cos;
    if (cos < 1.0f) v[other] = std::sqrt(1 - cos * cos);
    return v;
}

rules::SemRule sem(const std::string& kind, const std::string& pattern, std::vector<float> vec,
                   float threshold) {
    rules::SemRule r;
    r.kind = kind;
    r.pattern = pattern;
    r.vec = std::move(vec);
    r.threshold = threshold;
    return r;
}

// An index of 50 text vectors along axis 1 (unlike the rules below, which point along axis
// 0), so that every cutoff lies well below a direct hit.
embed::Index background_index() {
    embed::Index idx;
    for (int i = 0; i < 50; ++i) idx.put({"/bg/" + std::to_string(i), "k", embed::to_halves(axis(8, 1)), 0});
    return idx;
}

}  // namespace

TEST(SemMatch, LargestMarginWinsTiesKeepTheFirstAndProtectHidesFlag) {
    embed::Index idx = background_index();
    auto q = embed::to_halves(axis(8, 0, 0.9f));  // cosine 0.9 with every rule below
    float center = embed::background(idx, axis(8, 0), 0).center;
    ASSERT_LT(center + 0.1f, 0.9f);

    rules::Rules set;
    set.sem = {sem("protect", "first", axis(8, 0), 0.5f), sem("protect", "same margin", axis(8, 0), 0.5f)};
    auto m = set.sem_match(q, 0, idx);
    EXPECT_TRUE(m.protect);
    EXPECT_FALSE(m.flag);
    EXPECT_EQ(m.reason, std::optional<std::string>("Matches \u201cfirst\u201d"));

    // A lower strictness gives a lower cutoff and so a larger margin.
    set.sem.push_back(sem("protect", "looser", axis(8, 0), 0.1f));
    EXPECT_EQ(set.sem_match(q, 0, idx).reason, std::optional<std::string>("Matches \u201clooser\u201d"));

    // A protect match wins over a flag match with a larger margin.
    rules::Rules mixed;
    mixed.sem = {sem("flag", "flag rule", axis(8, 0), 0.0f),
                 sem("protect", "strict protect", axis(8, 0), 1.0f)};
    auto pm = mixed.sem_match(q, 0, idx);
    EXPECT_TRUE(pm.protect);
    EXPECT_FALSE(pm.flag);
    EXPECT_EQ(pm.reason, std::optional<std::string>("Matches \u201cstrict protect\u201d"));

    rules::Rules flags;
    flags.sem = {sem("flag", "only flag", axis(8, 0), 0.0f), sem("protect", "other length", axis(4, 0), 0.0f),
                 sem("protect", "elsewhere", axis(8, 3), 0.0f)};
    auto fm = flags.sem_match(q, 0, idx);
    EXPECT_FALSE(fm.protect);
    EXPECT_TRUE(fm.flag);
    EXPECT_EQ(fm.reason, std::optional<std::string>("Matches \u201conly flag\u201d"));
    auto none = flags.sem_match(embed::to_halves(axis(8, 5)), 0, idx);
    EXPECT_FALSE(none.protect || none.flag || none.reason);
}

TEST(SemMatch, CutoffsFollowStrictnessAndAreKeptPerModality) {
    embed::Index idx = background_index();
    rules::Rules set;
    set.sem = {sem("protect", "p", axis(8, 0), 0.7f)};
    auto b = embed::background(idx, axis(8, 0), 0);
    float want = b.center + b.spread * (1 + 3 * 0.7f);
    // A vector just below and just above the cutoff (in half precision).
    auto at = [](float cos) { return embed::to_halves(axis(8, 0, cos)); };
    EXPECT_FALSE(set.sem_match(at(want - 0.01f), 0, idx).protect);
    EXPECT_TRUE(set.sem_match(at(want + 0.01f), 0, idx).protect);
    // The text cell now holds the cutoff and is not computed again.
    EXPECT_EQ(set.sem[0].cutoffs->get(0, [] { return 42.0f; }), want);
    // Strictness beyond 1 counts as 1.
    rules::Rules strict;
    strict.sem = {sem("protect", "p", axis(8, 0), 5.0f)};
    EXPECT_TRUE(strict.sem_match(at(b.center + b.spread * 4 + 0.01f), 0, idx).protect);
    EXPECT_FALSE(strict.sem_match(at(b.center + b.spread * 4 - 0.01f), 0, idx).protect);
    // No image vectors stored: the image cutoff is the prior's, computed on first use.
    EXPECT_EQ(set.sem[0].cutoffs->get(1, [] { return 7.0f; }), 7.0f);
}

TEST(SemMatch, ProtectedWithLooksUpTheStoredVector) {
    embed::Index idx = background_index();
    idx.put({"/h/tax.pdf", "k", embed::to_halves(axis(8, 0)), 0});
    idx.put({"/h/failed.pdf", "k", {}, 0});
    rules::Rules set;
    set.system = rules::Set::build(rules::builtin_patterns());
    set.sem = {sem("protect", "tax papers", axis(8, 0), 0.5f), sem("flag", "flagged", axis(8, 1), 0.0f)};
    EXPECT_TRUE(set.protected_with("/h/tax.pdf", &idx));
    EXPECT_FALSE(set.protected_with("/h/tax.pdf", nullptr));
    EXPECT_FALSE(set.protected_with("/h/failed.pdf", &idx));
    EXPECT_FALSE(set.protected_with("/h/unknown.pdf", &idx));
    EXPECT_FALSE(set.protected_with("/bg/1", &idx));  // only a flag rule matches it
    EXPECT_TRUE(set.protected_with("/usr/bin/ls", nullptr));
}

namespace {

class SemanticOps : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cv_open(path.c_str()), 0);
        embed::index_reset();
        ++db::GENERATION;
    }
    void sql(const std::string& s) { tu::sql(path, s); }
    json ok(const json& req) { return tu::ok(tu::query(req)); }
    std::string error(const json& req) { return tu::query(req).value("error", ""); }
    int64_t semantic_rule(const std::string& kind, const std::string& pattern) {
        return ok({{"op", "rule_add"}, {"kind", kind}, {"pattern", pattern}, {"mode", "semantic"}})["id"];
    }
    std::vector<int64_t> pending() {
        std::vector<int64_t> ids;
        for (const auto& r : ok({{"op", "rule_vec_pending"}})) ids.push_back(r["id"]);
        return ids;
    }

    tu::TempDir dir;
    std::string path = dir.file("index.sqlite");
    tu::ScopedEnv home{"HOME", dir.str() + "/home"};
};

}  // namespace

TEST_F(SemanticOps, RuleVectorsAndSignatures) {
    int64_t a = semantic_rule("protect", "tax papers");
    int64_t b = semantic_rule("flag", "old installers");
    int64_t glob = ok({{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "*.key"}})["id"];
    EXPECT_EQ(pending(), (std::vector<int64_t>{a, b}));
    json listed = ok({{"op", "rule_vec_pending"}});
    EXPECT_EQ(listed[0], (json{{"id", a}, {"pattern", "tax papers"}}));

    EXPECT_EQ(error({{"op", "rule_vec_set"}, {"vec", {1, 0}}}), "id required");
    EXPECT_EQ(error({{"op", "rule_vec_set"}, {"id", a}}), "vec required");
    EXPECT_EQ(error({{"op", "rule_vec_set"}, {"id", a}, {"vec", json::array()}}), "vec required");
    EXPECT_EQ(ok({{"op", "rule_vec_set"}, {"id", glob}, {"vec", {1, 0}}}), (json{{"ok", false}}));
    EXPECT_EQ(ok({{"op", "rule_vec_set"}, {"id", 9999}, {"vec", {1, 0}}}), (json{{"ok", false}}));
    // Before any signature was recorded, a vector stored then counts as current.
    EXPECT_EQ(ok({{"op", "rule_vec_set"}, {"id", a}, {"vec", {3, 4}}}), (json{{"ok", true}}));
    EXPECT_EQ(pending(), (std::vector<int64_t>{b}));
    auto c = db::open(path);
    {
        db::Stmt st(c->get(), "SELECT hex(vec), vec_sig IS NULL FROM rules WHERE id = " + std::to_string(a));
        ASSERT_TRUE(st.step().value());
        // 0.6 and 0.8 as little-endian halves.
        EXPECT_EQ(st.as_text(0), "CD38663A");
        EXPECT_EQ(st.as_i64(1), 1);
    }
    EXPECT_EQ(rules::Rules::load(c->get()).value().sem.size(), 1u);

    // A new model makes every rule vector stale.
    ok({{"op", "embed_config"}, {"sig", "m1"}});
    EXPECT_EQ(pending(), (std::vector<int64_t>{a, b}));
    EXPECT_TRUE(rules::Rules::load(c->get()).value().sem.empty());
    ok({{"op", "rule_vec_set"}, {"id", b}, {"vec", {0, 1}}});
    EXPECT_EQ(pending(), (std::vector<int64_t>{a}));
    // A vector under another signature is listed again and matches nothing.
    sql("UPDATE rules SET vec_sig = 'old' WHERE id = " + std::to_string(b));
    EXPECT_EQ(pending(), (std::vector<int64_t>{a, b}));
    EXPECT_TRUE(rules::Rules::load(c->get()).value().sem.empty());
}

TEST_F(SemanticOps, RuleTestManyProtectsByGlobAndByMeaning) {
    const std::string H = dir.str() + "/home";
    ok({{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "*.key"}});
    json none =
        ok({{"op", "rule_test_many"},
            {"paths", {"/etc/passwd", 3, H + "/x.txt", "/etc/passwd", "~/a.key", "~/plain", "/srv/s.key"}}});
    // Paths are taken as given ("~" is not expanded), repeats and order kept. "system" names
    // those that only a built-in protection covers: not the user's exceptions.
    EXPECT_EQ(none, (json{{"protected", {"/etc/passwd", "/etc/passwd", "~/a.key", "/srv/s.key"}},
                          {"seeded", json::object()},
                          {"system", {"/etc/passwd", "/etc/passwd"}}}));
    EXPECT_EQ(ok({{"op", "rule_test_many"}}),
              (json{{"protected", json::array()}, {"seeded", json::object()}, {"system", json::array()}}));

    int64_t id = semantic_rule("protect", "tax papers");
    ok({{"op", "embed_config"}, {"sig", "m"}});
    ok({{"op", "rule_vec_set"}, {"id", id}, {"vec", axis(8, 0)}});
    json items = json::array();
    for (int i = 0; i < 40; ++i)
        items.push_back({{"path", H + "/bg" + std::to_string(i)}, {"vec", axis(8, 1)}});
    items.push_back({{"path", H + "/tax.pdf"}, {"vec", axis(8, 0, 0.95f)}});
    items.push_back({{"path", "/srv/tax.pdf"}, {"vec", axis(8, 0, 0.95f)}});
    items.push_back({{"path", "/srv/bg.txt"}, {"vec", axis(8, 1)}});
    ok({{"op", "embed_set"}, {"items", items}});
    EXPECT_EQ(ok({{"op", "rule_test_many"},
                  {"paths", {H + "/tax.pdf", H + "/bg3", H + "/x.txt", "/srv/tax.pdf", "/srv/bg.txt"}}}),
              (json{{"protected", {H + "/tax.pdf", "/srv/tax.pdf", "/srv/bg.txt"}},
                    {"seeded", json::object()},
                    {"system", {"/srv/bg.txt"}}}));
}

// The trash sheet called a git pack "protected by your exceptions": the rules an index is
// seeded with (".git", "~/.config", ...) counted as the user's. "seeded" names the paths only
// such a rule protects, with the rule's note; one the user changed, or wrote, is the user's.
TEST_F(SemanticOps, RuleTestManyNamesWhatOnlyASeededRuleProtects) {
    const std::string H = dir.str() + "/home";
    ok({{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "*.key"}});
    const std::string pack = H + "/src/app/.git/objects/pack/p.pack";
    const std::string settings = H + "/.config/tool/settings.json";
    const std::string key = H + "/.config/tool/id.key";  // the user's rule too
    const std::string system = "/etc/.git/HEAD";         // a system location first
    const json paths = {pack, settings, key, system, H + "/notes.txt"};
    EXPECT_EQ(ok({{"op", "rule_test_many"}, {"paths", paths}}),
              (json{{"protected", {pack, settings, key, system}},
                    {"seeded", {{pack, "Version control"}, {settings, "App data and settings"}}},
                    {"system", {system}}}));
    // A seeded rule the user gave a note of their own is theirs now.
    sql("UPDATE rules SET note = 'my repositories' WHERE pattern = '.git'");
    EXPECT_EQ(ok({{"op", "rule_test_many"}, {"paths", paths}})["seeded"],
              (json{{settings, "App data and settings"}}));
}

TEST_F(SemanticOps, PreviewCountsEveryMatchAndSamplesTheBest) {
    EXPECT_EQ(error({{"op", "rule_preview"}}), "vector required");
    EXPECT_EQ(error({{"op", "rule_preview"}, {"vector", json::array()}}), "vector required");
    EXPECT_TRUE(ok({{"op", "rule_preview"}, {"vector", {1, 0}}}).contains("count"));

    // Candidates and vectors made here: three text files near the query, one image, the rest
    // far from it; the sample adds 0.05 to image scores.
    sql("INSERT INTO files(id, path, name, size, logical) VALUES(1, '/h/t1', 't1', 10, 10), (2, '/h/t2', "
        "'t2', 20, 20),"
        " (3, '/h/i1', 'i1', 40, 40)");
    embed::Index idx;
    for (int i = 0; i < 40; ++i)
        idx.put({"/bg/" + std::to_string(i), "k", embed::to_halves(axis(8, 1)), static_cast<uint8_t>(i % 2)});
    query::CandList cands;
    auto add = [&](const std::string& p, int64_t size, std::vector<float> v, uint8_t m) {
        auto c = std::make_shared<decide::Cand>();
        c->path = p;
        c->size = size;
        c->verdict = decide::Verdict::Trash;
        cands.push_back(c);
        if (!v.empty()) idx.put({p, "k", embed::to_halves(v), m});
    };
    add("/h/t1", 10, axis(8, 0, 0.97f), 0);
    add("/h/t2", 20, axis(8, 0, 0.99f), 0);
    add("/h/i1", 40, axis(8, 0, 0.96f), 1);
    add("/h/far", 80, axis(8, 1), 0);
    add("/h/novec", 160, {}, 0);
    add("/h/gone", 320, axis(8, 0, 0.98f), 0);  // matches, but its file left the index
    auto c = db::open(path);
    std::vector<float> q = axis(8, 0);
    auto out = query::rule_preview(c->get(), cands, idx, q, 0.5f, 20);
    ASSERT_TRUE(out.ok()) << out.message();
    EXPECT_EQ((*out)["count"], 4);
    EXPECT_EQ((*out)["bytes"], 10 + 20 + 40 + 320);
    std::vector<std::string> sample;
    for (const auto& f : (*out)["sample"]) sample.push_back(f["path"]);
    EXPECT_EQ(sample, (std::vector<std::string>{"/h/i1", "/h/t2", "/h/t1"}));
    EXPECT_NEAR((*out)["sample"][0]["score"].get<double>(), 0.96 + 0.05, 2e-3);

    auto none = query::rule_preview(c->get(), cands, idx, q, 0.5f, 0);
    EXPECT_EQ((*none)["count"], 4);
    EXPECT_TRUE((*none)["sample"].empty());
    auto other_length = query::rule_preview(c->get(), cands, idx, std::vector<float>(16, 0.25f), 0.5f, 20);
    EXPECT_EQ((*other_length)["count"], 0);
    EXPECT_EQ((*other_length)["bytes"], 0);
}

// Clusters of similar candidates: who takes part, the leader rule and its raised threshold
// for short vectors, the order of clusters, and the prefix and name words of each.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "db/paths.h"
#include "embed/f16.h"
#include "meaning/clusters.h"

namespace {

using Cands = std::vector<std::shared_ptr<const decide::Cand>>;

// Candidates and their vectors, made together.
struct Fixture {
    Cands cands;
    embed::Index index;

    void add(const std::string& path, int64_t size, const std::vector<float>& v, uint8_t modality = 0,
             const std::string& verdict = "trash", const std::string& pile = "", int64_t links = 1) {
        auto c = std::make_shared<decide::Cand>();
        c->path = path;
        c->size = size;
        c->links = links;
        c->verdict = decide::verdict_from(verdict).value_or(decide::Verdict::Keep);
        c->pile = decide::pile_from(pile).value_or(decide::Pile::Other);
        cands.push_back(c);
        index.put({path, "k", embed::to_halves(v), modality});
    }
    std::vector<meaning::Cluster> run(meaning::Thresholds tau = meaning::DEFAULT_THRESHOLDS) {
        return meaning::clusters(cands, index, tau);
    }
};

// Unit vector: `cos` along axis 0, the rest along `axis`.
std::vector<float> near(size_t dim, float cos, size_t axis, size_t base = 0) {
    std::vector<float> v(dim, 0.0f);
    v[base] = cos;
    if (axis != base) v[axis] = std::sqrt(1 - cos * cos);
    return v;
}

}  // namespace

TEST(Clusters, ThreeMembersMakeAClusterAndTwoDoNot) {
    Fixture f;
    f.add("/h/F/x/a.pdf", 500, near(256, 0.95f, 1));
    f.add("/h/F/y/b.pdf", 300, near(256, 1.0f, 0));
    f.add("/h/F/x/c.pdf", 200, near(256, 0.95f, 2), 0, "review");
    f.add("/h/G/d.pdf", 400, near(256, 1.0f, 10, 10));  // another direction: two members only
    f.add("/h/G/e.pdf", 100, near(256, 0.95f, 11, 10));
    f.add("/h/empty.pdf", 1000, {});  // a failure marker has no vector
    auto out = f.run();
    ASSERT_EQ(out.size(), 1u);
    const auto& cl = out[0];
    EXPECT_EQ(cl.members, (std::vector<std::string>{"/h/F/x/a.pdf", "/h/F/y/b.pdf", "/h/F/x/c.pdf"}));
    EXPECT_EQ(cl.bytes, 1000);
    EXPECT_EQ(cl.trash, 2);
    EXPECT_EQ(cl.review, 1);
    EXPECT_EQ(cl.prefix, "/h/F");
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(db::fnv1a("/h/F/x/a.pdf")));
    EXPECT_EQ(cl.id, id);
    EXPECT_EQ(cl.medoid, "/h/F/y/b.pdf");  // between the other two
    float len = 0;
    for (float x : cl.centroid) len += x * x;
    EXPECT_NEAR(len, 1.0f, 1e-5);

    auto j = cl.to_json();
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["sample"], nlohmann::json(cl.members));
    EXPECT_EQ(j["centroid"].size(), 256u);
    EXPECT_EQ(j["modality"], 0);
    for (const char* key : {"bytes", "centroid", "count", "id", "medoid", "modality", "prefix", "review",
                            "sample", "tokens", "trash"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j.size(), 11u);
}

// A member with other hard links frees nothing when trashed: it is a member all the same.
TEST(Clusters, AMemberWithOtherLinksAddsNoBytes) {
    Fixture f;
    f.add("/h/F/a.pdf", 500, near(256, 0.95f, 1));
    f.add("/h/F/b.pdf", 300, near(256, 1.0f, 0), 0, "trash", "", 2);
    f.add("/h/F/c.pdf", 200, near(256, 0.95f, 2));
    auto out = f.run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].members.size(), 3u);
    EXPECT_EQ(out[0].bytes, 700);
}

TEST(Clusters, KeptFilesAndCopiesStayOut) {
    Fixture f;
    f.add("/h/a", 50, near(256, 1.0f, 0));
    f.add("/h/b", 40, near(256, 0.95f, 1));
    f.add("/h/kept", 30, near(256, 0.95f, 2), 0, "keep");
    f.add("/h/copy", 20, near(256, 0.95f, 3), 0, "trash", "copies");
    EXPECT_TRUE(f.run().empty());
    f.add("/h/c", 10, near(256, 0.95f, 4));
    auto out = f.run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].members, (std::vector<std::string>{"/h/a", "/h/b", "/h/c"}));
}

TEST(Clusters, ShortVectorsNeedFiveHundredthsMore) {
    // Members at cosine 0.90 to their leader: enough for tau 0.87 at 256 values, not at 128.
    for (size_t dim : {128, 256}) {
        Fixture f;
        f.add("/h/l", 30, near(dim, 1.0f, 0));
        f.add("/h/m1", 20, near(dim, 0.90f, 1));
        f.add("/h/m2", 10, near(dim, 0.90f, 2));
        EXPECT_EQ(f.run().size(), dim == 128 ? 0u : 1u) << dim;
        EXPECT_EQ(f.run({0.84f, 0.82f, 0.88f}).size(), 1u) << dim;
    }
}

TEST(Clusters, OrderedByBytesWithTextBeforeImageOnTies) {
    Fixture f;
    for (uint8_t m : {2, 1, 0})
        for (int i = 0; i < 3; ++i)
            f.add("/m" + std::to_string(m) + "/" + std::to_string(i), m == 2 ? 100 : 10,
                  near(256, i ? 0.97f : 1.0f, i + 1), m);
    auto out = f.run();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].modality, 2);  // 300 bytes
    EXPECT_EQ(out[1].modality, 0);  // 30 bytes, text before image
    EXPECT_EQ(out[2].modality, 1);
}

TEST(Clusters, EachItemJoinsTheFirstMatchingLeaderAlsoInParallel) {
    // Hundreds of nearly orthogonal leaders, so that later items search more than 64 of them
    // on the shared pool; the result must be the sequential one.
    std::mt19937 rng(11);
    std::normal_distribution<float> g;
    const size_t dim = 512;
    auto unit = [](std::vector<float> v) {
        float s = 0;
        for (float x : v) s += x * x;
        for (auto& x : v) x /= std::sqrt(s);
        return v;
    };
    auto random_unit = [&] {
        std::vector<float> v(dim);
        for (auto& x : v) x = g(rng);
        return unit(v);
    };
    auto mix = [&](const std::vector<float>& a, const std::vector<float>& b, float w) {
        std::vector<float> v(dim);
        for (size_t i = 0; i < dim; ++i) v[i] = a[i] + w * b[i];
        return unit(v);
    };
    Fixture f;
    int64_t size = 1000000;
    auto add = [&](const std::string& p, const std::vector<float>& v) { f.add(p, size--, v); };
    std::vector<float> a = random_unit();
    std::vector<float> b = mix(a, random_unit(), 0.75f);  // cosine 0.8 with A: a leader of its own
    for (int i = 0; i < 100; ++i) add("/l/" + std::to_string(i), random_unit());
    add("/A", a);
    for (int i = 100; i < 200; ++i) add("/l/" + std::to_string(i), random_unit());
    add("/B", b);
    for (int i = 200; i < 400; ++i) add("/l/" + std::to_string(i), random_unit());
    // Similar to both A and B (cosine above 0.94 with each): they join A, the earlier leader.
    std::vector<float> both = mix(a, b, 1.0f);
    add("/both/0", both);
    add("/both/1", mix(both, random_unit(), 0.1f));
    // A leader made among these later items, and two items that follow it.
    std::vector<float> r = random_unit();
    add("/R", r);
    add("/R/0", mix(r, random_unit(), 0.2f));
    add("/R/1", mix(r, random_unit(), 0.2f));
    auto out = f.run();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].members, (std::vector<std::string>{"/A", "/both/0", "/both/1"}));
    EXPECT_EQ(out[1].members, (std::vector<std::string>{"/R", "/R/0", "/R/1"}));
}

TEST(ClusterText, PrefixAndNameWords) {
    EXPECT_EQ(meaning::common_prefix({"/h/F/x/a", "/h/F/y/b"}), "/h/F");
    EXPECT_EQ(meaning::common_prefix({"/h/F/x/a", "/h/F/x/b"}), "/h/F/x");
    EXPECT_EQ(meaning::common_prefix({"/a/x", "/b/y"}), "");
    EXPECT_EQ(meaning::common_prefix({"/a", "/b"}), "");
    EXPECT_EQ(meaning::common_prefix({"/h/F/xy/a", "/h/F/x/b"}), "/h/F");  // whole components only

    EXPECT_EQ(
        meaning::name_tokens({"/d/Invoice 2023-01.pdf", "/d/invoice_2023_02.pdf", "/d/INVOICE-march.pdf"}),
        (std::vector<std::string>{"invoice"}));
    EXPECT_EQ(
        meaning::name_tokens({"/d/Über_plan.txt", "/d/über-plan.txt", "/d/ÜBER plan 2.txt", "/d/.plan"}),
        (std::vector<std::string>{"plan", "über"}));
    // A word counts once per member; words must recur in at least members / 5 (at least 2).
    EXPECT_EQ(meaning::name_tokens({"/d/aa aa aa.x", "/d/bb.x"}), std::vector<std::string>{});
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i)
        many.push_back("/d/f" + std::to_string(i) + (i < 4 ? "_rare" : "") + "_common.x");
    EXPECT_EQ(meaning::name_tokens(many), (std::vector<std::string>{"common", "rare"}));
    many.pop_back();
    many.push_back("/d/zz.x");
    for (int i = 0; i < 5; ++i) many.push_back("/d/g" + std::to_string(i) + "_more.x");
    // 25 members: words need 5 now; "rare" (4) drops out, counts order the rest.
    EXPECT_EQ(meaning::name_tokens(many), (std::vector<std::string>{"common", "more"}));
}

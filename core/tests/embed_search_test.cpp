// Meaning search: nearest entries with modality offsets and filters, k-best selection in
// the IEEE total order, and the score-distribution estimate with its cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "embed/dot.h"
#include "embed/f16.h"
#include "embed/search.h"

namespace {

void put(embed::Index& idx, const std::string& path, const std::vector<float>& v, uint8_t modality = 0) {
    idx.put({path, "k", embed::to_halves(v), modality});
}

// A unit vector of `dim` elements whose cosine with the first axis is `cos`.
std::vector<float> at_cos(size_t dim, float cos, size_t other_axis = 1) {
    std::vector<float> v(dim, 0.0f);
    v[0] = cos;
    v[other_axis] = std::sqrt(1 - cos * cos);
    return v;
}

std::vector<std::string> paths(const std::vector<embed::Scored>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.entry->path);
    return out;
}

}  // namespace

TEST(TopK, OffsetsApplyOnlyToMixedSearches) {
    embed::Index idx;
    put(idx, "/t", at_cos(8, 0.63f), 0);
    put(idx, "/i", at_cos(8, 0.60f), 1);
    put(idx, "/a", at_cos(8, 0.59f), 2);
    put(idx, "/short", {1, 0, 0, 0}, 0);
    std::vector<float> q = at_cos(8, 1.0f);
    auto mixed = idx.top_k(q, std::nullopt, std::nullopt, false, 10);
    EXPECT_EQ(paths(mixed), (std::vector<std::string>{"/i", "/t", "/a"}));  // 0.65, 0.63, 0.62
    EXPECT_NEAR(mixed[0].score, 0.65f, 1e-3);
    auto images = idx.top_k(q, uint8_t{1}, std::nullopt, true, 10);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].score, 0.60f, 1e-3);
    // A query of another length than the stored vectors finds nothing.
    EXPECT_TRUE(idx.top_k(std::vector<float>(768, 0.036f), std::nullopt, std::nullopt, false, 10).empty());
    EXPECT_TRUE(idx.top_k(q, std::nullopt, std::nullopt, false, 0).empty());
}

TEST(TopK, PrefixSelectionAndTies) {
    embed::Index idx;
    for (int i = 0; i < 6; ++i)
        put(idx, "/d/" + std::to_string(i), at_cos(4, 0.1f * static_cast<float>(i + 1)));
    put(idx, "/dx/far", at_cos(4, 0.99f));
    put(idx, "/d/tie-a", at_cos(4, 0.25f));
    put(idx, "/d/tie-b", at_cos(4, 0.25f));
    std::vector<float> q = at_cos(4, 1.0f);
    auto under = idx.top_k(q, std::nullopt, std::string_view("/d/"), false, 3);
    EXPECT_EQ(paths(under), (std::vector<std::string>{"/d/5", "/d/4", "/d/3"}));
    // No selection needed: equal scores keep index order.
    auto all = idx.top_k(q, std::nullopt, std::string_view("/d/"), false, 100);
    EXPECT_EQ(paths(all), (std::vector<std::string>{"/d/5", "/d/4", "/d/3", "/d/2", "/d/tie-a", "/d/tie-b",
                                                    "/d/1", "/d/0"}));
}

TEST(TopK, LargeStoresScoreInParallelWithTheSameResult) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    embed::Index idx;
    std::vector<std::vector<float>> raw;
    for (int i = 0; i < 20000; ++i) {
        std::vector<float> v(64);
        for (auto& x : v) x = g(rng);
        put(idx, "/v/" + std::to_string(i), v, static_cast<uint8_t>(i % 3));
        raw.push_back(v);
    }
    std::vector<float> q(64);
    for (auto& x : q) x = g(rng);
    auto hits = idx.top_k(q, std::nullopt, std::nullopt, false, 25);
    ASSERT_EQ(hits.size(), 25u);
    // Against a plain sort of every score.
    std::vector<std::pair<float, std::string>> want;
    for (const auto& e : idx.entries)
        want.emplace_back(embed::dot_f16(e.vec, q) + embed::modality_offset(e.modality), e.path);
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < 25; ++i) EXPECT_EQ(hits[i].score, want[i].first) << i;
}

TEST(TopK, ScoredListsUseTheIeeeTotalOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::pair<float, int>> list = {{0.5f, 1},  {-nan, 2}, {nan, 3},
                                               {-0.0f, 4}, {0.0f, 5}, {0.5f, 6}};
    auto best = embed::top_k_scored(list, 10);
    std::vector<int> order;
    for (const auto& [s, p] : best) order.push_back(p);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 6, 5, 4, 2}));
    auto two = embed::top_k_scored(list, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].second, 3);
    EXPECT_EQ(two[1].first, 0.5f);
    EXPECT_TRUE(embed::top_k_scored(list, 0).empty());
}

TEST(Background, EstimateFromHandComputedPercentiles) {
    std::vector<float> scores;
    for (int i = 10; i >= 1; --i) scores.push_back(0.1f * static_cast<float>(i));  // unsorted on purpose
    scores.push_back(std::numeric_limits<float>::infinity());
    scores.push_back(std::numeric_limits<float>::quiet_NaN());
    // p05 = 0.1 + 0.45 * 0.1 = 0.145, p25 = 0.3 + 0.25 * 0.1 = 0.325; sigma = 0.18 / 0.971,
    // mu = p25 + 0.674 sigma = 0.44994; u = 10 / 42; the prior for text at 512 is (0.64, 0.025).
    auto b = embed::background_of(scores, 0, 512);
    EXPECT_NEAR(b.center, 0.594748, 1e-5);
    EXPECT_NEAR(b.spread, 0.093049, 1e-5);

    // No finite score: the prior, by modality (2 and above share the audio row) and nearest
    // standard length (a tie goes to the shorter).
    auto prior = [](uint8_t m, size_t len) {
        auto p = embed::background_of({std::numeric_limits<float>::quiet_NaN()}, m, len);
        return std::pair(p.center, p.spread);
    };
    EXPECT_EQ(prior(0, 512), std::pair(0.64f, 0.025f));
    EXPECT_EQ(prior(1, 300), std::pair(0.59f, 0.025f));
    EXPECT_EQ(prior(1, 384), std::pair(0.59f, 0.025f));
    EXPECT_EQ(prior(2, 1000), std::pair(0.59f, 0.031f));
    EXPECT_EQ(prior(9, 10), std::pair(0.74f, 0.046f));
    EXPECT_EQ(embed::background_of({}, 0, 128).center, 0.76f);

    // A single score stays near the prior; thousands follow the data.
    EXPECT_NEAR(embed::background_of({0.2f}, 0, 512).center, 0.64f * 32 / 33 + 0.2f / 33, 1e-6);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.3f, 0.05f);
    std::vector<float> many(20000);
    for (auto& s : many) s = g(rng);
    auto data = embed::background_of(many, 0, 512);
    EXPECT_NEAR(data.center, 0.30f, 0.01f);
    EXPECT_NEAR(data.spread, 0.05f, 0.005f);
}

TEST(Background, CachedWhileTheStoredCountHolds) {
    embed::clear_background();
    std::vector<float> q = at_cos(16, 1.0f);
    embed::Index idx;
    for (int i = 0; i < 20; ++i)
        put(idx, "/b/" + std::to_string(i), at_cos(16, 0.02f * static_cast<float>(i)), 1);
    put(idx, "/text", at_cos(16, 0.9f), 0);  // another modality: not part of the image estimate
    auto first = embed::background(idx, q, 1);
    auto direct = [&](const embed::Index& index) {
        std::vector<float> s;
        for (const auto& e : index.entries)
            if (e.modality == 1) s.push_back(embed::dot_f16(e.vec, q));
        return embed::background_of(s, 1, 16);
    };
    EXPECT_EQ(first.center, direct(idx).center);
    EXPECT_EQ(first.spread, direct(idx).spread);

    // Same count of image vectors, other values: still the cached estimate.
    embed::Index changed = idx;
    put(changed, "/b/0", at_cos(16, 0.99f), 1);
    EXPECT_EQ(embed::background(changed, q, 1).center, first.center);
    // One more vector below 1000: estimated again.
    put(changed, "/b/new", at_cos(16, 0.98f), 1);
    EXPECT_EQ(embed::background(changed, q, 1).center, direct(changed).center);
    EXPECT_NE(direct(changed).center, first.center);
    embed::clear_background();
    EXPECT_EQ(embed::background(idx, q, 1).center, first.center);
}

TEST(Background, LargeStoresTolerateTwoPercent) {
    embed::clear_background();
    std::vector<float> q = at_cos(8, 1.0f);
    embed::Index idx;
    for (int i = 0; i < 1000; ++i) put(idx, "/n/" + std::to_string(i), at_cos(8, 0.3f));
    auto first = embed::background(idx, q, 0);
    for (int i = 0; i < 20; ++i) put(idx, "/m/" + std::to_string(i), at_cos(8, 0.9f));
    EXPECT_EQ(embed::background(idx, q, 0).center, first.center);  // 20 of 1000: within 2 %
    put(idx, "/m/x", at_cos(8, 0.9f));
    EXPECT_NE(embed::background(idx, q, 0).center, first.center);  // 21: estimated again
}

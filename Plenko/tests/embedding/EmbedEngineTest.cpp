#include <gtest/gtest.h>

#include <cmath>

#include "CoreError.h"
#include "EmbedTestParts.h"
#include "GemmaEmbedEngine.h"
#include "TestMain.h"

namespace {

std::shared_ptr<GemmaEmbedEngine> engineFor(const EmbedFixture& fx) {
    return GemmaEmbedEngine::load(writeModel(fx), GemmaTower::text, 2);
}

std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "photo ";
    return s;
}

}  // namespace

TEST(EmbedEngineTest, BatchesFollowTheTokenBudget) {
    const auto repeat = [](int64_t n, int64_t len) {
        return std::vector<int64_t>(static_cast<size_t>(n), len);
    };
    std::vector<int64_t> mixed = {300};
    for (int i = 0; i < 40; ++i) mixed.push_back(10);
    const struct {
        std::vector<int64_t> lengths, sizes;
    } cases[] = {
        {repeat(33, 10), {32, 1}}, {repeat(3, 3000), {2, 1}}, {repeat(3, 5000), {1, 1, 1}},
        {mixed, {27, 14}},         {repeat(2, 9000), {1, 1}}, {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(GemmaEmbedEngine::batchSizes(c.lengths), c.sizes);
}

TEST(EmbedEngineTest, TokensAndDocuments) {
    auto engine = engineFor(EmbedFixture());
    const GemmaEmbedConfig& cfg = engine->cfg();
    EXPECT_EQ(engine->tokens(""), (std::vector<int32_t>{2, 1}));
    const auto longIds = engine->tokens(words(1000));
    ASSERT_EQ(longIds.size(), 480u);
    EXPECT_EQ(longIds.front(), 2);
    EXPECT_EQ(longIds.back(), 1);
    // A literal placeholder never reaches the network.
    for (int32_t id : engine->tokens("look <|image|> and <|audio|> here")) {
        EXPECT_NE(id, cfg.imageTokenId);
        EXPECT_NE(id, cfg.audioTokenId);
    }
    // The cut happens at the end: what follows the first 478 tokens changes nothing (up to the
    // rounding of the BLAS kernel, whose edge rows may sum in another order).
    const auto v = engine->embed({words(1000), words(1000) + "invoice laptop March"}, 24);
    EXPECT_LT(maxDiff(v[0], v[1]), 1e-6);

    const struct {
        std::optional<std::string> title;
        std::string text, prompt;
    } docs[] = {
        {std::nullopt, "body", "title: none | text: body"},
        {" \n\t ", "body", "title: none | text: body"},
        {"\n Report 2024 \t", " body ", "title: Report 2024 | text:  body "},
    };
    for (const auto& d : docs) EXPECT_EQ(GemmaEmbedEngine::document(d.title, d.text), d.prompt);
}

TEST(EmbedEngineTest, SizesAndFinish) {
    auto engine = engineFor(EmbedFixture());
    for (int64_t dim : {0, 25})
        EXPECT_EQ(failure([&] { engine->embed({}, dim); }),
                  "Embedding size " + std::to_string(dim) + " is out of range");
    EXPECT_TRUE(engine->embed({}, 24).empty());

    const auto full = engine->embed({"hi there"}, 24)[0], cut = engine->embed({"hi there"}, 8)[0];
    double norm = 0, prefix = 0;
    for (int i = 0; i < 8; ++i) prefix += double(full[i]) * full[i];
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(cut[i], full[i] / std::sqrt(prefix), 1e-6);
        norm += double(cut[i]) * cut[i];
    }
    EXPECT_NEAR(norm, 1.0, 1e-6);

    EXPECT_EQ(GemmaEmbedEngine::finish(ml::Tensor({1, 3}), 2), (std::vector<std::vector<float>>{{0, 0}}));
    EXPECT_EQ(failure([] {
                  GemmaEmbedEngine::finish(ml::Tensor({2, 2}, {1, 2, NAN, 0}), 2);
              }),
              "Embedding model produced a non-finite value");
}

TEST(EmbedEngineTest, PaddingIsInvisible) {
    // One call sorts and pads the texts together; each must equal its vector alone, in its place,
    // in full and in sliding layers (the long text is wider than the window).
    auto engine = engineFor(EmbedFixture());
    const std::vector<std::string> texts = {"hi", words(40), "hi", "an invoice for the new laptop", ""};
    const auto together = engine->embed(texts, 24);
    ASSERT_EQ(together.size(), texts.size());
    // A batch of five and a batch of one go through matrix products of other shapes, which the
    // BLAS blocks and sums in another order on some processors: float rounding differs by about
    // 1e-6 on unit vectors. A padding token that leaked into a vector would move it by far more.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_LT(maxDiff(together[i], engine->embed({texts[i]}, 24)[0]), 1e-5) << i;
    EXPECT_LT(maxDiff(together[0], together[2]), 1e-6);
}

TEST(EmbedEngineTest, DesignedModelPoolsTheBagOfTokens) {
    // Layers that add nothing and one-hot token rows: the vector is the normalised count of the
    // row's tokens (markers included) along axis id mod W, cut to E.
    EmbedFixture fx;
    fx.designed = "bow";
    auto engine = engineFor(fx);
    const int64_t W = engine->cfg().text.hidden, E = engine->cfg().text.embeddingDim;
    const std::vector<std::string> texts = {"hi there", words(30), "title: none | text: holiday"};
    const auto got = engine->embed(texts, E);
    for (size_t t = 0; t < texts.size(); ++t) {
        std::vector<double> count(static_cast<size_t>(E), 0);
        for (int32_t id : engine->tokens(texts[t]))
            if (id % W < E) count[static_cast<size_t>(id % W)] += 1;
        double norm = 0;
        for (double c : count) norm += c * c;
        for (int64_t e = 0; e < E; ++e)
            EXPECT_NEAR(got[t][e], count[e] / std::sqrt(norm), 1e-5) << t << " " << e;
    }
}

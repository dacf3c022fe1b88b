/*
 * Checks how the Ilvo engine turns a description into token rows and the network's scores into the
 * four answers: action, importance, recreatable and memory. Most tests put a fake network behind
 * the engine, so each expected digit follows from scores and temperatures the test sets itself. A
 * test sets those first and then asks for an engine, which is built anew from the current
 * settings. The last test runs the real network and loader on a model whose answers are known
 * beforehand.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <limits>

#include "CoreError.h"
#include "IlvoEngine.h"
#include "IlvoFixture.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

// Gives fixed option scores per row (padding slots −10000) and fixed action logits.
class FakeNetwork final : public IlvoNetwork {
  public:
    std::vector<std::vector<float>> scores;
    std::vector<float> logits = {0.0f};
    // The last batch run, kept so that a test can look at what the engine built; mutable because
    // run is const.
    mutable IlvoBatch seen;

    // Needs one entry in scores for each batch row, in the order of the questions, so a prediction
    // takes four. Rows shorter than the batch's option width are filled up with -10000, and each
    // row gets the same action logits.
    IlvoOutputs run(const IlvoBatch& batch, const std::vector<int32_t>&) const override {
        seen = batch;
        const int64_t rows = batch.rows(), width = batch.optionWidth;
        ml::Tensor s({rows, width}), l({rows, static_cast<int64_t>(logits.size())});
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t k = 0; k < width; ++k)
                s.row(r)[k] = k < static_cast<int64_t>(scores[r].size()) ? scores[r][k] : -10000.0f;
            std::copy(logits.begin(), logits.end(), l.row(r));
        }
        return {std::move(s), std::move(l)};
    }
};

class IlvoEngineTest : public ::testing::Test {
  protected:
    // The tokenizer is written once for the whole suite, since the tests only read it.
    static void SetUpTestSuite() {
        folder = new QString(TestEnv::freshDir(QStringLiteral("tok")));
        IlvoFixture().write(folder->toStdString());
    }
    static QString* folder;

    std::shared_ptr<FakeNetwork> net = std::make_shared<FakeNetwork>();
    IlvoAgentConfig cfg = IlvoAgentConfig::parse({{"head_layers", 1}}, 8192);

    // Builds a new engine on each call, so a change to cfg counts from the next call on. The
    // network is shared through its pointer, and its scores can be changed at any time before
    // predict.
    IlvoEngine engine() const {
        return IlvoEngine(net, IlvoWords(*folder + QStringLiteral("/tokenizer")), cfg);
    }
    // Gives "answered" when no CoreError comes, a text that cannot be mistaken for one of the
    // expected messages.
    std::string error(const std::string& text) const {
        try {
            engine().predict(text);
        } catch (const CoreError& e) {
            return e.message().toStdString();
        }
        return "answered";
    }
};
QString* IlvoEngineTest::folder = nullptr;

}  // namespace

TEST_F(IlvoEngineTest, WorkedExampleToTheDigit) {
    // One temperature per question type: choice, score, yes/no. Only the yes/no scores are
    // flattened here: (1.2 + 0.4) / 2 = 0.8, and 1 / (1 + e^-0.8) = 0.69.
    cfg.temperature = {1, 1, 2};
    net->scores = {{0.2f, 0.5f, 2.1f}, {1.0f, 0.0f, -1.0f}, {-0.4f, 1.2f}, {-0.4f, 1.2f}};
    // The action probability is the softmax share of the first logit: 3 / (3 + 1 + 1) = 0.6, the
    // same for all four questions.
    net->logits = {std::log(3.0f), 0.0f, 0.0f};
    const json a = engine().predict("IMG_2041.HEIC · Pictures/2019 Lisbon · 3 people");
    // The probabilities are e^0.2, e^0.5 and e^2.1 over their sum of 11.036. The answer confidence
    // is the largest of them, while confidence is 1 minus the entropy over ln 3: 1 - 0.7505 /
    // 1.0986 = 0.3169.
    EXPECT_EQ(a["action"], json({{"type", "choice"},
                                 {"choice", "trash"},
                                 {"confidence", 0.3169},
                                 {"answer_confidence", 0.7399},
                                 {"probabilities", {{"keep", 0.1107}, {"review", 0.1494}, {"trash", 0.7399}}},
                                 {"action", {{"act_probability", 0.6}}}}));
    // The score is the mean option index. Softmax of 1, 0, -1 gives 0.6652, 0.2447 and 0.0900, so
    // 0.2447 + 2 * 0.0900 = 0.4248.
    EXPECT_EQ(a["importance"]["score"], 0.4248);
    EXPECT_EQ(a["importance"]["confidence"], 0.2423);
    EXPECT_EQ(a["importance"]["answer_confidence"], 0.6652);
    EXPECT_EQ(a["recreatable"], json({{"type", "noul"},
                                      {"noul", 0.69},
                                      {"confidence", 0.69},
                                      {"answer_confidence", 0.69},
                                      {"action", {{"act_probability", 0.6}}}}));
    EXPECT_EQ(a["memory"]["noul"], 0.69);
    // The width is that of the widest question, so the yes/no rows carry one padding slot that
    // must not gain any probability.
    EXPECT_EQ(net->seen.optionWidth, 3);
}

TEST_F(IlvoEngineTest, TiesAndTheYesNoOverride) {
    net->scores = {{0.5f, 0.5f, 0.1f}, {0, 0, 0}, {-0.4f, 1.2f}, {-0.4f, 1.2f}};
    json a = engine().predict("x");
    EXPECT_EQ(a["action"]["choice"], "keep");  // equal best: the first option
    // At temperature 1 the gap of 1.6 counts in full: 1 / (1 + e^-1.6) = 0.832.
    EXPECT_EQ(a["recreatable"]["noul"], 0.832);
    EXPECT_EQ(a["importance"]["score"], 1.0);
    // Three equal options have the greatest possible entropy, which leaves a confidence of 0.
    EXPECT_EQ(a["importance"]["confidence"], 0.0);
    // "noul:2" sets the temperature of both yes/no questions, over temperature[2].
    cfg.byOptions["noul:2"] = 2;
    a = engine().predict("x");
    EXPECT_EQ(a["recreatable"]["noul"], 0.69);
    EXPECT_EQ(a["memory"]["noul"], 0.69);
    EXPECT_EQ(a["action"]["probabilities"]["trash"], 0.251);  // e^0.1 / (2e^0.5 + e^0.1): temperature 1
    EXPECT_EQ(IlvoEngine::bucket(0, 3), "choice:3-5");
    // A yes/no question belongs to the bucket for two options even when the count given is 1.
    EXPECT_EQ(IlvoEngine::bucket(2, 1), "noul:2");
    EXPECT_EQ(IlvoEngine::bucket(1, 10), "score:6-10");
    EXPECT_EQ(IlvoEngine::bucket(1, 11), "score:11+");
}

TEST_F(IlvoEngineTest, RowsKeepTheirMarkersAndEndWithSep) {
    net->scores = {{0, 0, 0}, {0, 0, 0}, {0, 0}, {0, 0}};
    IlvoEngine e = engine();
    const auto& tok = e.tok();
    // Empty description: the row ends with two seps.
    IlvoEngine::Prepared row = e.build(IlvoEngine::questions()[0], e.descriptionIds(""));
    ASSERT_GE(row.ids.size(), 2u);
    EXPECT_EQ(row.ids.back(), tok.sep);
    EXPECT_EQ(row.ids[row.ids.size() - 2], tok.sep);
    EXPECT_EQ(row.ids.front(), tok.cls);
    ASSERT_EQ(row.markers.size(), 3u);
    // Markers are positions within the row, one per option, and each must point at a mask token,
    // since that is where an option is scored.
    for (int64_t m : row.markers) EXPECT_EQ(row.ids[static_cast<size_t>(m)], tok.maskId);
    EXPECT_EQ(e.predict("").size(), 4u);
    // The mask text inside a description becomes a space: no extra marker token.
    const std::vector<int32_t> masked = e.descriptionIds("a <mask> b");
    EXPECT_EQ(std::count(masked.begin(), masked.end(), tok.maskId), 0);
    // The space put in for the mask text joins the two around it, hence three spaces.
    EXPECT_EQ(masked, e.descriptionIds("a   b"));
    // A long description is cut: the row is exactly max_len, ends with sep, markers intact.
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += "word" + std::to_string(i) + " ";
    row = e.build(IlvoEngine::questions()[3], e.descriptionIds(longText));
    EXPECT_EQ(static_cast<int64_t>(row.ids.size()), cfg.maxLen);
    EXPECT_EQ(row.ids.back(), tok.sep);
    EXPECT_EQ(row.markers.size(), 2u);
    // The batch pads with the pad id and marks real tokens and options.
    const IlvoEngine::Batch b = e.collate({row, e.build(IlvoEngine::questions()[0], {})});
    EXPECT_EQ(b.seqLen, cfg.maxLen);
    EXPECT_EQ(b.optionWidth, 3);
    // The second row has an empty description and is shorter than 512, so the end of the batch is
    // padding.
    EXPECT_EQ(b.inputIds.back(), tok.pad);
    EXPECT_EQ(b.attentionMask.back(), 0);
    // Row by row at width 3: the yes/no row has two options and an unused slot, the action row
    // three options.
    EXPECT_EQ(b.markerMask, (std::vector<int32_t>{1, 1, 0, 1, 1, 1}));
}

TEST_F(IlvoEngineTest, FailuresOfTheRowsAndTheScores) {
    net->scores = {{0, 0, 0}, {0, 0, 0}, {0, 0}, {0, 0}};
    // A head budget close to the row length pushes the options past the end of the row.
    cfg = IlvoAgentConfig::parse({{"head_layers", 1}, {"max_len", 16}, {"head_max_len", 15}}, 8192);
    // The parser accepts this pair because 15 is below 16, so it falls to the engine to notice.
    // Action is the first question and so the one named.
    EXPECT_EQ(error("x"), "Ilvo ran out of room for action");
    cfg = IlvoAgentConfig::parse({{"head_layers", 1}}, 8192);
    net->logits = {std::numeric_limits<float>::infinity(), 0.0f};
    EXPECT_EQ(error("x"), "Ilvo produced a non-finite score");
    // The logits are made finite again so that the NaN below is the only cause left.
    net->logits = {0.0f};
    net->scores[1][2] = std::nanf("");
    EXPECT_EQ(error("x"), "Ilvo produced a non-finite score");
}

// A designed model: every weight zero, so every option scores alike, and the action head's
// last bias gives the action probabilities; through the real network and loader.
TEST(IlvoDesignedTest, UniformModelGivesItsKnownAnswers) {
    IlvoFixture fx;
    fx.designed = "uniform";
    // With zero weights only the bias reaches the logits, which gives 3 / 5 = 0.6 again.
    fx.actBias = {std::log(3.0f), 0.0f, 0.0f};
    const QString dir = TestEnv::freshDir(QStringLiteral("designed"));
    fx.write(dir.toStdString());
    const json a = IlvoEngine::load(dir, 2)->predict("IMG_2041.HEIC · Pictures/2019 Lisbon · 3 people");
    EXPECT_EQ(a["action"]["choice"], "keep");
    EXPECT_EQ(a["action"]["probabilities"], json({{"keep", 0.3333}, {"review", 0.3333}, {"trash", 0.3333}}));
    EXPECT_EQ(a["action"]["confidence"], 0.0);
    EXPECT_EQ(a["importance"]["score"], 1.0);
    EXPECT_EQ(a["memory"]["noul"], 0.5);
    // A yes/no confidence is a probability, so an even split gives 0.5, where the three-way choice
    // above gives 0.
    EXPECT_EQ(a["memory"]["confidence"], 0.5);
    for (const auto& q : {"action", "importance", "recreatable", "memory"})
        EXPECT_EQ(a[q]["action"]["act_probability"], 0.6) << q;
}

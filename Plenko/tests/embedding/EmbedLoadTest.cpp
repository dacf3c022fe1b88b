/*
 * Tests loading a text embedding model from generated folders: which folder variants give the same
 * vectors, which message a broken folder is refused with, and what an engine still does after
 * unload. An EmbedFixture describes a folder, a test changes some of its fields, and writeModel
 * turns it into files that the engine loads. Failing loads go through loadError, which turns the
 * exception into text, so that whole messages can be compared.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "CoreError.h"
#include "EmbedTestParts.h"
#include "GemmaEmbedEngine.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

// Returns "loaded" when nothing is thrown, so a folder that is accepted by mistake shows up as a
// plain string mismatch against the expected message.
std::string loadError(const QString& dir, GemmaTowers towers = GemmaTower::text) {
    try {
        GemmaEmbedEngine::load(dir, towers, 2);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "loaded";
}

// Two texts of clearly different length, embedded in one call.
const std::vector<std::string> kTexts = {"hi there", "an invoice for the new laptop, paid in March"};

std::vector<std::vector<float>> vectors(const QString& dir) {
    return GemmaEmbedEngine::load(dir, GemmaTower::text, 2)->embed(kTexts, 24);
}

// Ends in a dot so that a tensor's own name can be appended directly.
const std::string kLayer = "language_model.layers.1.";

}  // namespace

// The vectors are compared for exact equality, without a tolerance: a variant may change how the
// folder is laid out or described, but not one bit of the result.
TEST(EmbedLoadTest, FoldersThatLoadAlike) {
    EmbedFixture fx;
    const auto plain = vectors(writeModel(fx));
    const std::vector<std::function<void(EmbedFixture&)>> same = {
        [](EmbedFixture& f) { f.pooling = "none"; },
        [](EmbedFixture& f) {
            // Accepted because the prompt is included; the same mean pooling with include_prompt
            // false is refused in the next test.
            f.pooling = {{"pooling_mode", "mean"}, {"include_prompt", true}};
        },
        [](EmbedFixture& f) { f.modelPrefix = true; },
        [](EmbedFixture& f) { f.visionFile = true; },
        [](EmbedFixture& f) { f.singleFile = true; },
    };
    for (size_t i = 0; i < same.size(); ++i) {
        EmbedFixture other;
        same[i](other);
        const QString dir = writeModel(other);
        auto engine = GemmaEmbedEngine::load(dir, GemmaTower::text, 2);
        // The engine reports just the tower that was asked for, whatever else the variant put in
        // the folder.
        EXPECT_EQ(engine->towers(), GemmaTowers(GemmaTower::text)) << i;
        EXPECT_EQ(engine->embed(kTexts, 24), plain) << i;
    }
}

TEST(EmbedLoadTest, FailuresNameTheirCause) {
    const struct {
        std::function<void(EmbedFixture&)> change;
        std::string message;
    } cases[] = {
        {[](EmbedFixture& f) {
             f.pooling = {{"pooling_mode", "cls"}};
         },
         "Embedding model expects cls pooling, only mean pooling is supported"},
        {[](EmbedFixture& f) {
             f.pooling = {{"pooling_mode_mean_tokens", false}};
         },
         "Embedding model expects unknown pooling, only mean pooling is supported"},
        {[](EmbedFixture& f) {
             // The mode itself is mean here; include_prompt false is what makes it refused, so the
             // message names mean twice.
             f.pooling = {{"pooling_mode_mean_tokens", true}, {"include_prompt", false}};
         },
         "Embedding model expects mean pooling, only mean pooling is supported"},
        {[](EmbedFixture& f) {
             f.text = {{"bos_token_id", 3}};
         },
         "Embedding tokenizer maps <bos> to 2, config says 3"},
        {[](EmbedFixture& f) {
             f.config = {{"image_token_id", 9}};
         },
         "Embedding tokenizer maps <|image|> to 5, config says 9"},
        {[](EmbedFixture& f) {
             f.text = {{"pad_token_id", 5000}};
         },
         "Embedding token id 5000 is outside the vocabulary"},
        {[](EmbedFixture& f) { f.omit = {kLayer + "mlp.up_proj.weight"}; },
         "Embedding weights are incomplete (1 missing, e.g. " + kLayer + "mlp.up_proj.weight)"},
        {[](EmbedFixture& f) {
             // Omitted out of order on purpose: the message counts all four but lists the first
             // three by name, sorted, so language_model.norm.weight is left out.
             f.omit = {kLayer + "mlp.up_proj.weight", kLayer + "mlp.down_proj.weight",
                       "language_model.norm.weight", kLayer + "layer_scalar"};
         },
         "Embedding weights are incomplete (4 missing, e.g. language_model.layers.1.layer_scalar, "
         "language_model.layers.1.mlp.down_proj.weight, language_model.layers.1.mlp.up_proj.weight)"},
        {[](EmbedFixture& f) { f.extra = {"language_model.layers.0.self_attn.q_proj.input_max"}; },
         "Embedding checkpoint has an unused tensor language_model.layers.0.self_attn.q_proj.input_max"},
        {[](EmbedFixture& f) { f.misshape = {kLayer + "self_attn.k_proj.weight"}; },
         "Embedding weight " + kLayer + "self_attn.k_proj.weight has shape [15, 32], expected [16, 32]"},
    };
    // Bit widths read from the shapes, at width 768 and group 64: 96 · 32 / (64 · 12) = 4 divides
    // exactly, 96 / 10 does not.
    const std::string q = "language_model.layers.0.self_attn.q_proj",
                      norm = "language_model.layers.0.input_layernorm";
    // 768 inputs are 12 groups of 64, hence the 12 columns of scales and biases below.
    const json wide = {{"hidden_size", 768}};
    {
        EmbedFixture fx;
        fx.text = wide;
        // The key goes without the "language_model." prefix that the full tensor names in q carry.
        fx.bits = {{"layers.0.self_attn.q_proj", 4}};
        auto engine = GemmaEmbedEngine::load(writeModel(fx), GemmaTower::text, 2);
        EXPECT_EQ(engine->embed(kTexts, 24).size(), 2u);
    }
    const struct {
        // Tensor shapes laid over the 4-bit layer. With 10 columns of scales the width would be 96
        // · 32 / (64 · 10) = 4.8 bits. In the third row 48 · 32 / (64 · 12) = 2 divides exactly,
        // so the refusal comes from the stored type instead.
        std::vector<std::pair<std::string, std::vector<int64_t>>> shaped;
        std::string message;
    } quantised[] = {
        {{{q + ".scales", {32, 10}}}, "Can't infer the quantization of " + q},
        {{{norm + ".scales", {1, 1}}}, "Unexpected quantized tensor " + norm},
        {{{q + ".weight", {32, 48}}, {q + ".scales", {32, 12}}, {q + ".biases", {32, 12}}},
         "Embedding weight " + q + ".weight is stored as F32, expected U32"},
        {{{q + ".biases", {32, 11}}},
         "Embedding weight " + q + ".biases has shape [32, 11], expected [32, 12]"},
    };
    for (const auto& c : quantised) {
        EmbedFixture fx;
        fx.text = wide;
        fx.bits = {{"layers.0.self_attn.q_proj", 4}};
        fx.shaped = c.shaped;
        EXPECT_EQ(loadError(writeModel(fx)), c.message);
    }
    // A group size that is no whole number from 1 to 4096 is refused before any weight is read
    // (2^62 once wrapped a product to zero and divided by it).
    for (const json& group :
         {json(0), json(-64), json(int64_t(1) << 62), json(4097), json(64.5), json(1e300), json("64")}) {
        EmbedFixture fx;
        fx.text = wide;
        fx.bits = {{"layers.0.self_attn.q_proj", 4}};
        fx.config = {{"quantization", {{"group_size", group}}}};
        // dump() gives the value as JSON text, so the string "64" keeps its quotes in the message
        // and can't be mistaken for the number. For 2^62 the wrapped product is 2^62 · 12 = 3 ·
        // 2^64, which is 0 in 64 bits.
        EXPECT_EQ(loadError(writeModel(fx)),
                  "Embedding config has an unusable quantization group size " + group.dump());
    }
    {
        // A quantised layer needs its biases too.
        EmbedFixture fx;
        fx.text = wide;
        fx.bits = {{"layers.0.self_attn.q_proj", 4}};
        fx.omit = {q + ".biases"};
        EXPECT_EQ(loadError(writeModel(fx)),
                  "Embedding weights are incomplete (1 missing, e.g. " + q + ".biases)");
    }
    {
        // Scales without their weight leave the layer unquantised: one weight is missing.
        EmbedFixture fx;
        // No bits are set here, so the scales are the only trace of quantisation; the message
        // names the missing weight and not the leftover scales.
        fx.shaped = {{q + ".scales", {32, 12}}};
        fx.omit = {q + ".weight"};
        EXPECT_EQ(loadError(writeModel(fx)),
                  "Embedding weights are incomplete (1 missing, e.g. " + q + ".weight)");
    }
    // Every case starts from a fresh fixture, so its message can only come from its own change.
    for (const auto& c : cases) {
        EmbedFixture fx;
        c.change(fx);
        EXPECT_EQ(loadError(writeModel(fx)), c.message);
    }

    // From here one folder is damaged step by step, and the order matters: config.json is broken
    // last because its error is reported even while tokenizer_config.json is still bad, and would
    // hide that one.
    const QString dir = writeModel(EmbedFixture());
    EXPECT_EQ(loadError(dir, GemmaTower::text | GemmaTower::audio), "Embedding config has no audio_config");
    // Valid JSON, but an array where an object is needed, is refused like an unreadable file.
    TestEnv::writeFile(QDir(dir).filePath(QStringLiteral("tokenizer_config.json")), "[1]");
    EXPECT_EQ(loadError(dir), "Couldn't read tokenizer_config.json");
    TestEnv::writeFile(QDir(dir).filePath(QStringLiteral("config.json")), "\"text\"");
    EXPECT_EQ(loadError(dir), "Couldn't read config.json");
}

TEST(EmbedLoadTest, UnloadIsFinal) {
    auto engine = GemmaEmbedEngine::load(writeModel(EmbedFixture()), GemmaTower::text, 2);
    EXPECT_TRUE(engine->loaded());
    engine->unload();
    // A second unload must be harmless.
    engine->unload();
    EXPECT_FALSE(engine->loaded());
    // Tokenizing still works without the weights; even an empty text gives two tokens.
    EXPECT_EQ(engine->tokens("").size(), 2u);
    try {
        engine->embed({"hi"}, 8);
        // Records the failure without throwing, so the catch below can't swallow it. An exception
        // other than CoreError would leave the test body and fail it too.
        ADD_FAILURE() << "embedded after unload";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Embedding model is unloaded"));
    }
}

/*
 * Loads whole Ilvo model folders from disk and checks that equivalent stored forms answer alike,
 * that packed and padded batches agree, that the special tokens come from the tokenizer's config,
 * and that a broken folder is refused with a message naming the cause. Each test adjusts a
 * fixture, writes it out as a model folder and loads that through the engine. Where files
 * themselves must be damaged, that happens between writing and loading.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <functional>

#include "CoreError.h"
#include "IlvoEngine.h"
#include "IlvoFixture.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

// Asks for a fresh folder on each call, so a fixture can be changed and written again without
// leftovers from the form before.
QString writeModel(const IlvoFixture& fx) {
    const QString dir = TestEnv::freshDir(QStringLiteral("ilvo"));
    fx.write(dir.toStdString());
    return dir;
}

// Catches any standard exception, not just CoreError, so a failure from a lower layer is compared
// by its text too. "loaded" marks the case where nothing was thrown.
std::string loadError(const QString& dir) {
    try {
        IlvoEngine::load(dir, 2);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "loaded";
}

using TestEnv::writeFile;

const std::string kText = "IMG_2041.HEIC · Pictures/2019 Lisbon · 3 people";

}  // namespace

TEST(IlvoLoadTest, LoadsEveryStoredFormAlike) {
    IlvoFixture fx;
    // The answers of the fixture's default form are the reference for the comparisons below.
    const json f16 = IlvoEngine::load(writeModel(fx), 2)->predict(kText);
    for (const auto& name : {"action", "importance", "recreatable", "memory"})
        EXPECT_TRUE(f16.contains(name)) << name;
    // Floats are rounded to halves at load, so the same seed gives the same answers; the names
    // without ".layers." and the packed "in_proj_weight" form load as the same parameters.
    fx.dtype = "f32";
    EXPECT_EQ(IlvoEngine::load(writeModel(fx), 2)->predict(kText), f16);
    // Back to halves, so that the names are the only difference from the reference.
    fx.dtype = "f16";
    fx.shortNames = true;
    EXPECT_EQ(IlvoEngine::load(writeModel(fx), 2)->predict(kText), f16);
    // bfloat16 holds other values, but loads.
    fx.dtype = "bf16";
    // No comparison with the reference here: bfloat16 keeps fewer fraction bits than a half, so
    // the digits may differ.
    EXPECT_NO_THROW(IlvoEngine::load(writeModel(fx), 2)->predict(kText));
}

// Packing the rows without their padding gives the padded batch's scores and logits: padding
// tokens are never a visible key, in the windowed layers or the full ones.
TEST(IlvoLoadTest, PackedRowsAnswerAsThePaddedBatch) {
    IlvoFixture fx;
    // An interval of 2 mixes full and windowed layers, so both kinds of attention mask are
    // exercised.
    fx.encoder = {{"global_attn_every_n_layers", 2}};
    const auto engine = IlvoEngine::load(writeModel(fx), 2);
    const auto state = engine->descriptionIds(kText + " · edited 12 times · downloaded from the web");
    std::vector<IlvoEngine::Prepared> rows;
    std::vector<int32_t> qtype;
    for (const auto& q : IlvoEngine::questions()) {
        rows.push_back(engine->build(q, state));
        // The types go to the network beside the batch, so they must stay in the order of the
        // rows.
        qtype.push_back(rows.back().qtype);
    }
    const IlvoBatch batch = engine->collate(rows);
    // Without padding in the batch the two runs would have nothing to differ in, and the test
    // would pass without proving anything.
    ASSERT_NE(std::count(batch.attentionMask.begin(), batch.attentionMask.end(), 0), 0);  // rows differ
    ASSERT_GT(batch.seqLen, 8);  // longer than the window
    // The switch between packed and padded is an extra argument of the concrete model's run.
    // Casting to a reference throws if the engine holds another network, which fails the test.
    const auto& model = dynamic_cast<const IlvoDecisionModel&>(engine->model());
    const IlvoOutputs packed = model.run(batch, qtype, true), padded = model.run(batch, qtype, false);
    ASSERT_EQ(packed.scores.shape(), padded.scores.shape());
    ASSERT_EQ(packed.logits.shape(), padded.logits.shape());
    for (size_t i = 0; i < packed.scores.size(); ++i) {
        // A small tolerance, because the two runs may add up their floats in a different order.
        EXPECT_NEAR(packed.scores.values()[i], padded.scores.values()[i], 1e-5) << i;
        // Scores and marker mask are both laid out as rows by option width, so one index serves
        // both. Unused slots must hold exactly -10000, as they are filled in and not computed.
        if (batch.markerMask[i] <= 0) {
            EXPECT_EQ(packed.scores.values()[i], -10000.0f) << i;
        }
    }
    for (size_t i = 0; i < packed.logits.size(); ++i)
        EXPECT_NEAR(packed.logits.values()[i], padded.logits.values()[i], 1e-5) << i;
}

TEST(IlvoLoadTest, SpecialTokensFromTheTokenizerConfig) {
    IlvoFixture fx;
    fx.tokenizer = "bytelevel";
    // "mask_token" as an object with "content".
    auto engine = IlvoEngine::load(writeModel(fx), 2);
    EXPECT_EQ(engine->tok().mask, "[MASK]");
    plenko::tok::Tokenizer tok = plenko::tok::Tokenizer::load(
        (writeModel(fx) + QStringLiteral("/tokenizer/tokenizer.json")).toStdString());
    // The expected ids are looked up in a separately loaded copy of the same tokenizer, so they do
    // not depend on the engine's own lookup.
    EXPECT_EQ(engine->tok().maskId, tok.token_id("[MASK]").value());
    EXPECT_EQ(engine->tok().cls, tok.token_id("[CLS]").value());

    // A JSON array counts as an empty object: all four fallbacks.
    IlvoFixture meta;
    // Valid JSON of the wrong kind is not an error here, unlike the two model configs in the
    // failure table, where a list is refused.
    meta.tokenizerConfig = json::array({1, 2});
    engine = IlvoEngine::load(writeModel(meta), 2);
    EXPECT_EQ(engine->tok().mask, "<mask>");
    EXPECT_EQ(
        std::vector<int32_t>({engine->tok().cls, engine->tok().sep, engine->tok().pad, engine->tok().maskId}),
        std::vector<int32_t>({0, 1, 2, 3}));

    // No "pad_token", and the byte-level vocabulary has no "<pad>".
    fx.tokenizerConfig = {{"cls_token", "[CLS]"}, {"sep_token", "[SEP]"}, {"mask_token", "[MASK]"}};
    // The absent key falls back to "<pad>", and the error comes from looking that up in the
    // vocabulary.
    EXPECT_EQ(loadError(writeModel(fx)), "Ilvo tokenizer has no <pad>");
}

TEST(IlvoLoadTest, FailuresNameTheirCause) {
    struct Case {
        const char* what;
        // Changes the fixture before it is written, for faults in the arrays or settings.
        std::function<void(IlvoFixture&)> setUp;
        // Changes the written folder, for files that are missing or hold the wrong JSON.
        std::function<void(const QString&)> damage;
        std::string error;
    } cases[] = {
        {"no temperature",
         [](IlvoFixture& f) { f.omit = {"temperature"}; },
         {},
         "model.safetensors lacks the array temperature"},
        {"layer 0 has no attention norm",
         [](IlvoFixture& f) { f.extra = {"encoder.layers.0.attn_norm.weight"}; },
         {},
         "model.safetensors has an unexpected array encoder.layers.0.attn_norm.weight"},
        {"wrong shape",
         [](IlvoFixture& f) { f.misshape = {"type_emb.weight"}; },
         {},
         "model.safetensors: array type_emb.weight has shape [2, 32], expected [3, 32]"},
        {"encoder config a list",
         {},
         [](const QString& d) { writeFile(d + QStringLiteral("/encoder/config.json"), "[1, 2]"); },
         "Couldn't read config.json"},
        {"agent config a list",
         {},
         [](const QString& d) { writeFile(d + QStringLiteral("/rl_agent_config.json"), "[]"); },
         "Couldn't read rl_agent_config.json"},
        {"encoder config missing",
         {},
         [](const QString& d) { QFile::remove(d + QStringLiteral("/encoder/config.json")); },
         "config.json: No such file or directory"},
        {"agent config check before the tokenizer",
         [](IlvoFixture& f) {
             // Two faults at once: the tokenizer file is removed as well, so this message shows
             // that the agent config is checked before the tokenizer is read.
             f.agent = {{"head_layers", nullptr}};
         },
         [](const QString& d) { QFile::remove(d + QStringLiteral("/tokenizer/tokenizer.json")); },
         "Ilvo config has an unexpected context length"},
        {"tokenizer ids beyond the table",
         [](IlvoFixture& f) {
             // A table of 10 entries is smaller than the tokenizer's ids need; an id past its end
             // would have no embedding row.
             f.encoder = {{"vocab_size", 10}};
         },
         {},
         "Ilvo tokenizer does not fit the model's vocabulary"},
        {"weights missing",
         {},
         [](const QString& d) { QFile::remove(d + QStringLiteral("/model.safetensors")); },
         "Couldn't open model.safetensors: No such file or directory"},
    };
    for (const auto& c : cases) {
        IlvoFixture fx;
        // Most cases use only one of the two hooks, and calling an empty std::function would
        // throw.
        if (c.setUp) c.setUp(fx);
        const QString dir = writeModel(fx);
        if (c.damage) c.damage(dir);
        EXPECT_EQ(loadError(dir), c.error) << c.what;
    }
}

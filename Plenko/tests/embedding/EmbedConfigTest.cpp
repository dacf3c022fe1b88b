/*
 * Checks how a Gemma embedding configuration in JSON becomes typed settings, and how a bit mask of
 * towers maps to tensor names. The tests start from small configurations that hold together,
 * change a few keys and pass the result to the parser. Broken input must stop with an exact
 * message, while keys left out must give fixed defaults. Some cases carry two faults or two
 * spellings of one key, so they also pin down which check or key takes precedence.
 */
#include <gtest/gtest.h>

#include "CoreError.h"
#include "GemmaConfig.h"

using json = nlohmann::json;

namespace {

// The sizes agree with each other: 4 query heads of 8 make the hidden size 32, and 2 key-value
// heads divide the 4. Optional keys such as layer_types, per_layer_config and sliding_window are
// left out, so a test that does not set them sees the parser's defaults.
json textConfig() {
    return {{"num_hidden_layers", 4},   {"head_dim", 8},
            {"num_key_value_heads", 2}, {"num_attention_heads", 4},
            {"vocab_size", 100},        {"hidden_size", 32},
            {"intermediate_size", 48},  {"hidden_size_per_layer_input", 8},
            {"embedding_dim", 24}};
}

// Key-value heads equal query heads here, because the parser refuses grouped attention in the
// vision tower.
json visionConfig() {
    return {{"num_attention_heads", 2}, {"num_key_value_heads", 2}, {"head_dim", 8},
            {"hidden_size", 16},        {"intermediate_size", 32},  {"num_hidden_layers", 1},
            {"patch_size", 4},          {"pooling_kernel_size", 2}, {"position_embedding_size", 8}};
}

// Turns the outcome into a string so that refusals and successes fit one table. Only CoreError is
// caught: another exception, such as a type error from the JSON library, escapes and fails the
// test instead of passing as a refusal.
std::string loadFailure(const json& top, bool vision = false) {
    try {
        GemmaEmbedConfig::parse(top, vision);
    } catch (const CoreError& e) {
        return e.what();
    }
    return "parsed";
}

// Lays the patch over the base text config, one top-level key at a time. A nested object such as
// per_layer_config replaces the old value whole.
json withText(const json& patch) {
    json t = textConfig();
    for (const auto& [k, v] : patch.items()) {
        // Null means "remove this key", which is how the missing-key cases are built. A null can
        // therefore not be passed on as a value.
        if (v.is_null())
            t.erase(k);
        else
            t[k] = v;
    }
    return {{"text_config", t}};
}

}  // namespace

TEST(EmbedConfigTest, RefusesBrokenConfigurationsWithExactMessages) {
    // Two faults at once: one key-value head for two query heads, and no head_dim. The expected
    // message then tells which check ran first.
    json brokenVision = withText({});
    brokenVision["vision_config"] = visionConfig();
    brokenVision["vision_config"]["num_key_value_heads"] = 1;
    brokenVision["vision_config"].erase("head_dim");
    // Some rows fail for less obvious reasons. Three layer types are too few for 4 layers, 3
    // key-value heads do not divide 4 query heads, and a per-layer num_attention_heads is refused
    // even when it repeats the global 4. The bos id 4294967298 is 2^32 + 2, which would turn into
    // a plausible 2 if it were cut to 32 bits before the range check.
    const struct {
        json config;
        bool vision;
        std::string message;
    } cases[] = {
        {json::object(), false, "Embedding config has no text_config"},
        {{{"text_config", 3}}, false, "Embedding config has no text_config"},
        {withText({}), true, "Embedding config has no vision_config"},
        {withText({{"vocab_size", nullptr}}), false, "Embedding text config is missing vocab_size"},
        {withText({{"hidden_size", "32"}}), false, "Embedding text config is missing hidden_size"},
        {withText({{"layer_types", {"sliding_attention", "full_attention", "full_attention"}}}), false,
         "Embedding model has an unsupported attention pattern"},
        {withText({{"layer_types", {"sliding_attention", "local", "full_attention", "full_attention"}}}),
         false, "Embedding model has an unsupported attention pattern"},
        {withText({{"per_layer_config", {{"1", {{"num_attention_heads", 4}}}}}}), false,
         "Embedding model varies query heads per layer"},
        {withText({{"num_key_value_heads", 3}}), false, "Embedding attention heads do not line up"},
        {withText({{"per_layer_config", {{"2", {{"head_dim", 7}}}}}}), false,
         "Embedding attention heads do not line up"},
        // Sizes the network divides by or allocates from.
        {withText({{"num_hidden_layers", 0}}), false,
         "Embedding text config has an invalid num_hidden_layers"},
        {withText({{"num_key_value_heads", 0}}), false,
         "Embedding text config has an invalid num_key_value_heads"},
        {withText({{"per_layer_config", {{"1", {{"num_key_value_heads", 0}}}}}}), false,
         "Embedding text config has an invalid num_key_value_heads"},
        {withText({{"head_dim", -2}}), false, "Embedding text config has an invalid head_dim"},
        {withText({{"num_attention_heads", 0}}), false,
         "Embedding text config has an invalid num_attention_heads"},
        {withText({{"vocab_size", 0}}), false, "Embedding text config has an invalid vocab_size"},
        {withText({{"hidden_size", 0}}), false, "Embedding text config has an invalid hidden_size"},
        {withText({{"embedding_dim", 0}}), false, "Embedding text config has an invalid embedding_dim"},
        {withText({{"sliding_window", -1}}), false, "Embedding text config has an invalid sliding_window"},
        // Sizes beyond any real model fail before anything is built from them (3e9 layers took
        // 3.9 GB of layer names before the attention check refused them).
        {withText({{"num_hidden_layers", 3e9}}), false,
         "Embedding text config has an unsupported num_hidden_layers"},
        {withText({{"num_hidden_layers", 1e300}}), false,
         "Embedding text config has an unsupported num_hidden_layers"},
        {withText({{"vocab_size", 1LL << 40}}), false, "Embedding text config has an unsupported vocab_size"},
        {withText({{"intermediate_size", 1 << 20}}), false,
         "Embedding text config has an unsupported intermediate_size"},
        {withText({{"per_layer_config", {{"1", {{"head_dim", 1 << 20}}}}}}), false,
         "Embedding text config has an unsupported head_dim"},
        // Token ids must be ids of the tokenizer: none below zero or beyond 32 bits.
        {withText({{"pad_token_id", -1}}), false, "Embedding config has an invalid pad_token_id"},
        {withText({{"bos_token_id", 4294967298LL}}), false, "Embedding config has an invalid bos_token_id"},
        // The vision part is read first, and its key-value heads before its head size.
        {brokenVision, true, "Embedding vision tower uses grouped attention"},
        {brokenVision, false, "parsed"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadFailure(c.config, c.vision), c.message) << c.config.dump();

    json v = withText({});
    v["vision_config"] = visionConfig();
    v["vision_config"]["standardize"] = true;
    EXPECT_EQ(loadFailure(v, true), "Embedding vision tower uses standardization, which is not supported");
    // Start again from a fresh vision config, or the standardize flag would still be set and its
    // message could hide the one expected next.
    v["vision_config"] = visionConfig();
    // An even size is not enough: 6 is refused as well.
    v["vision_config"]["head_dim"] = 6;
    EXPECT_EQ(loadFailure(v, true), "Embedding vision head size must split into two axes");
    v["vision_config"] = visionConfig();
    v["vision_config"]["patch_size"] = 0;
    EXPECT_EQ(loadFailure(v, true), "Embedding vision config has an invalid patch_size");
}

TEST(EmbedConfigTest, LayerTypesEndInAFullLayer) {
    using Types = std::vector<std::string>;
    const std::string s = "sliding_attention", f = "full_attention";
    const auto types = [](const json& patch) {
        return GemmaEmbedConfig::parse(withText(patch), false).text.layerTypes;
    };
    // By default each sixth layer is full, so 12 layers have them at indexes 5 and 11. With 8
    // layers the pattern gives only index 5, and the last layer, index 7, is made full as well.
    EXPECT_EQ(types({{"num_hidden_layers", 12}, {"per_layer_config", json::object()}}),
              (Types{s, s, s, s, s, f, s, s, s, s, s, f}));
    EXPECT_EQ(types({{"num_hidden_layers", 8}, {"per_layer_config", json::object()}}),
              (Types{s, s, s, s, s, f, s, f}));
    // The rule also overrides an explicit list: two sliding layers come back as sliding, then
    // full.
    EXPECT_EQ(types({{"num_hidden_layers", 2}, {"layer_types", {s, s}}}), (Types{s, f}));
}

TEST(EmbedConfigTest, HeadsPerLayerAndRopeBases) {
    // Eight heads of 256 make 2048 while hidden_size stays 32, so the parser must not demand that
    // the two match.
    const json big = {
        {"num_hidden_layers", 6}, {"head_dim", 256}, {"num_key_value_heads", 4}, {"num_attention_heads", 8}};
    // Without per-layer entries full layers are wide with one key-value head; an empty object
    // gives every layer the global values.
    GemmaTextConfig c = GemmaEmbedConfig::parse(withText(big), false).text;
    EXPECT_EQ(c.headDims, (std::vector<int64_t>{256, 256, 256, 256, 256, 512}));
    EXPECT_EQ(c.kvHeads, (std::vector<int64_t>{4, 4, 4, 4, 4, 1}));
    json empty = big;
    empty["per_layer_config"] = json::object();
    c = GemmaEmbedConfig::parse(withText(empty), false).text;
    EXPECT_EQ(c.headDims, std::vector<int64_t>(6, 256));
    EXPECT_EQ(c.kvHeads, std::vector<int64_t>(6, 4));

    json per = big;
    // "3" and "03" both mean layer 3. The JSON library sorts keys as strings, so "03" comes before
    // "3", and its 64 must win; a loop that let later entries overwrite earlier ones would give
    // 128. Layer 4 changes only its key-value heads and keeps the global head size.
    per["per_layer_config"] = {
        {"3", {{"head_dim", 128}}}, {"03", {{"head_dim", 64}}}, {"4", {{"num_key_value_heads", 2}}}};
    // The entry "other" is not an object and must be passed over without an error.
    per["rope_parameters"] = {{"sliding_attention", {{"rope_theta", 20000}}}, {"other", 5}};
    c = GemmaEmbedConfig::parse(withText(per), false).text;
    EXPECT_EQ(c.headDims, (std::vector<int64_t>{256, 256, 256, 64, 256, 256}));
    EXPECT_EQ(c.kvHeads, (std::vector<int64_t>{4, 4, 4, 4, 2, 4}));
    EXPECT_EQ(c.theta(0), 20000.0f);
    // Layer 5 is full and has no rope entry of its own, so it gets the default base, not the 20000
    // of the sliding layers.
    EXPECT_EQ(c.theta(5), 1000000.0f);
    EXPECT_EQ(c.slidingWindow, 512);
    EXPECT_EQ(c.bosId, 2);
    EXPECT_EQ(c.eosId, 1);

    json top = withText({});
    // With both spellings present, the _index key wins over the _id key.
    top["eoa_token_id"] = 7;
    top["eoa_token_index"] = 9;
    top["image_token_id"] = true;  // a Boolean reads as a number
    const GemmaEmbedConfig e = GemmaEmbedConfig::parse(top, false);
    EXPECT_EQ(e.eoaTokenId, 9);
    EXPECT_EQ(e.imageTokenId, 1);
    EXPECT_EQ(e.boiTokenId, 255999);
    EXPECT_FALSE(e.vision);
}

TEST(EmbedConfigTest, TowersNameTheirTensors) {
    using Prefixes = std::vector<std::string>;
    // The mask has text as 1, vision as 2 and audio as 4, so 6 is vision with audio and 5 is text
    // with audio.
    const GemmaTowers all = GemmaTowers::fromRaw(7), va = GemmaTowers::fromRaw(6),
                      ta = GemmaTowers::fromRaw(5);
    EXPECT_EQ(all.members(),
              (std::vector<GemmaTower>{GemmaTower::text, GemmaTower::vision, GemmaTower::audio}));
    EXPECT_EQ(va.members(), (std::vector<GemmaTower>{GemmaTower::vision, GemmaTower::audio}));
    // Audio covers two prefixes, since its projection into the text model is stored outside
    // audio_tower.
    EXPECT_EQ(ta.prefixes(), (Prefixes{"language_model.", "audio_tower.", "embed_audio."}));
    EXPECT_TRUE(ta.owns("embed_audio.embedding_projection.weight"));
    EXPECT_FALSE(ta.owns("vision_tower.encoder.weight"));
    EXPECT_TRUE(va.owns("vision_tower.encoder.weight"));
    EXPECT_FALSE(va.owns("language_model.norm.weight"));
    // A default-constructed set is empty and owns no tensor.
    EXPECT_FALSE(GemmaTowers().owns("language_model.norm.weight"));
    EXPECT_EQ(GemmaTowers::weightFile(GemmaTower::vision), "model.vision.safetensors");
}

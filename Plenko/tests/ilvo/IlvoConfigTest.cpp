/*
 * Checks which encoder and agent settings the two Ilvo parsers accept, what they fill in for
 * absent keys and the exact message of each refusal. Both tests are tables: a case holds the JSON,
 * the expected message and a check of the parsed values, and a loop runs parse through a helper
 * that turns a CoreError into text. An empty expected message means that the case must parse.
 * Encoder cases are edits laid over a small valid config, while an agent case is the whole object,
 * parsed together with a number of encoder positions.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CoreError.h"
#include "IlvoConfig.h"

using json = nlohmann::json;

namespace {

// The five keys the encoder cannot do without: the table has a refusal for each when it is absent
// or unusable. The sizes fit each other, 32 / 4 = 8 per head, so a case fails only through its own
// edit.
json encoderBase() {
    return {{"vocab_size", 100},
            {"hidden_size", 32},
            {"intermediate_size", 48},
            {"num_hidden_layers", 4},
            {"num_attention_heads", 4}};
}

// Gives the CoreError's message, or an empty string when nothing was thrown, so one comparison
// covers both outcomes. An exception of another type is not caught here and fails the test.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const CoreError& e) {
        return e.message().toStdString();
    }
    return "";
}

}  // namespace

TEST(IlvoConfigTest, EncoderCasesAndRejections) {
    // Only layer 5 is full. The case that uses this list also sets global_attn_every_n_layers to
    // 1, which alone would make each layer full, so getting the list back shows that given types
    // win over the interval.
    const std::vector<std::string> full22 = [] {
        std::vector<std::string> t(22, "sliding_attention");
        t[5] = "full_attention";
        return t;
    }();
    const std::string pattern = "Ilvo encoder has an unsupported attention pattern";
    // One message stands for several rules: 768 / 7 is not whole, 780 / 12 = 65 is whole but odd,
    // and 0 heads is refused before it can divide. 200 / 4 = 50 is whole and even and is still
    // refused, so the encoder's own head count is not the only one that matters.
    const std::string heads = "Ilvo attention heads do not divide the hidden size";
    struct Case {
        const char* what;
        // Keys to set over the base; a null value removes the key instead of storing a null.
        json change;
        std::string error;
        std::function<void(const IlvoEncoderConfig&)> check;
    } cases[] = {
        {"defaults", json::object(), "",
         [](const IlvoEncoderConfig& c) {
             // With no layer_types, every third layer counted from 0 is full: layers 0 and 3 of
             // the four.
             EXPECT_EQ(c.layerTypes, (std::vector<std::string>{"full_attention", "sliding_attention",
                                                               "sliding_attention", "full_attention"}));
             EXPECT_EQ(c.ropeBase.at("full_attention"), 160000.0f);
             EXPECT_EQ(c.ropeBase.at("sliding_attention"), 10000.0f);
             EXPECT_EQ(c.localAttention, 128);
             EXPECT_EQ(c.maxPositions, 8192);
             EXPECT_FLOAT_EQ(c.normEps, 1e-5f);
             EXPECT_FALSE(c.normBias);
         }},
        {"22 given types",
         {{"num_hidden_layers", 22}, {"layer_types", full22}, {"global_attn_every_n_layers", 1}},
         "",
         [&](const IlvoEncoderConfig& c) { EXPECT_EQ(c.layerTypes, full22); }},
        {"one type too many", {{"layer_types", std::vector<std::string>(5, "full_attention")}}, pattern, {}},
        {"unknown type",
         {{"layer_types", {"full_attention", "global", "full_attention", "full_attention"}}},
         pattern,
         {}},
        {"every layer full",
         {{"global_attn_every_n_layers", 1}},
         "",
         [](const IlvoEncoderConfig& c) {
             // An interval of 1 is the smallest accepted; 0 and -2 below are refused as an
             // unsupported pattern.
             EXPECT_EQ(c.layerTypes, std::vector<std::string>(4, "full_attention"));
         }},
        {"every 0", {{"global_attn_every_n_layers", 0}}, pattern, {}},
        {"every -2", {{"global_attn_every_n_layers", -2}}, pattern, {}},
        {"negative window", {{"local_attention", -8}}, pattern, {}},
        {"full rope only",
         {{"rope_parameters", {{"full_attention", {{"rope_theta", 80000}}}, {"x", 3}}},
          {"local_rope_theta", 5000}},
         "",
         [](const IlvoEncoderConfig& c) {
             // The theta nested in rope_parameters replaces the default of 160000. That object has
             // no entry for sliding layers, so theirs comes from local_rope_theta, and the stray
             // x, which is a number and not an object, does no harm.
             EXPECT_EQ(c.ropeBase.at("full_attention"), 80000.0f);
             EXPECT_EQ(c.ropeBase.at("sliding_attention"), 5000.0f);
         }},
        {"768 / 12",
         {{"hidden_size", 768}, {"num_attention_heads", 12}},
         "",
         [](const IlvoEncoderConfig& c) { EXPECT_EQ(c.headDim(), 64); }},
        {"780 / 12 is odd", {{"hidden_size", 780}, {"num_attention_heads", 12}}, heads, {}},
        {"768 / 7", {{"hidden_size", 768}, {"num_attention_heads", 7}}, heads, {}},
        {"0 heads", {{"num_attention_heads", 0}}, heads, {}},
        {"200 not split in 3 head heads", {{"hidden_size", 200}, {"num_attention_heads", 4}}, heads, {}},
        {"heads absent",
         {{"num_attention_heads", nullptr}},
         "Ilvo encoder config is missing num_attention_heads",
         {}},
        {"vocab absent", {{"vocab_size", nullptr}}, "Ilvo encoder config is missing vocab_size", {}},
        {"vocab text", {{"vocab_size", "100"}}, "Ilvo encoder config is missing vocab_size", {}},
        {"vocab 0", {{"vocab_size", 0}}, "Ilvo encoder config is missing vocab_size", {}},
        {"hidden negative", {{"hidden_size", -32}}, "Ilvo encoder config is missing hidden_size", {}},
        {"layers absent",
         {{"num_hidden_layers", nullptr}},
         "Ilvo encoder config is missing num_hidden_layers",
         {}},
        {"intermediate absent",
         {{"intermediate_size", nullptr}},
         "Ilvo encoder config is missing intermediate_size",
         {}},
        {"vocab too large", {{"vocab_size", 1e12}}, "Ilvo encoder config has an unsupported vocab_size", {}},
        {"positions too many",
         {{"max_position_embeddings", 1LL << 40}},
         "Ilvo encoder config has an unsupported max_position_embeddings",
         {}},
        {"fractions cut, options read",
         {{"vocab_size", 100.7},
          {"norm_bias", true},
          {"mlp_bias", 1},
          {"attention_bias", "yes"},
          {"norm_eps", 1e-6}},
         "",
         [](const IlvoEncoderConfig& c) {
             // 100.7 loses its fraction and is accepted, while text, zero or an absent value is
             // reported as missing and 1e12 as unsupported.
             EXPECT_EQ(c.vocabSize, 100);
             EXPECT_TRUE(c.normBias);
             EXPECT_TRUE(c.mlpBias);         // a number's truth value
             EXPECT_FALSE(c.attentionBias);  // text is not a Boolean
             EXPECT_FLOAT_EQ(c.normEps, 1e-6f);
         }},
    };
    for (const auto& c : cases) {
        // A fresh base for each case keeps one case's edits out of the next.
        json j = encoderBase();
        for (const auto& [k, v] : c.change.items()) {
            if (v.is_null())
                j.erase(k);
            else
                j[k] = v;
        }
        // Declared outside the lambda so that the check below can read what parse gave.
        IlvoEncoderConfig cfg;
        EXPECT_EQ(failure([&] { cfg = IlvoEncoderConfig::parse(j); }), c.error) << c.what;
        if (c.error.empty() && c.check) c.check(cfg);
    }
}

TEST(IlvoConfigTest, AgentCasesAndRejections) {
    // Shared by four refusals: no head_layers, a head_max_len equal to max_len, a head_max_len of
    // 4, and fewer positions than max_len (256 against the default 512).
    const std::string context = "Ilvo config has an unexpected context length";
    // The count is taken after entries that are not numbers are dropped, so a list of four with
    // one text in it passes, while two or four numbers do not.
    const std::string three = "Ilvo temperatures must be three numbers";
    struct Case {
        const char* what;
        json object;
        int64_t positions;
        std::string error;
        std::function<void(const IlvoAgentConfig&)> check;
    } cases[] = {
        {"defaults",
         {{"head_layers", 2}},
         8192,
         "",
         [](const IlvoAgentConfig& c) {
             EXPECT_EQ(c.maxLen, 512);
             EXPECT_EQ(c.headMaxLen, 192);
             EXPECT_EQ(c.temperature, (std::vector<double>{1, 1, 1}));
             // One output without act_costs; the last case's four costs give 5, one more than
             // their number.
             EXPECT_EQ(c.actOutputs, 1);
         }},
        {"no head layers", json::object(), 8192, context, {}},
        {"head max len = max len", {{"head_layers", 1}, {"head_max_len", 512}}, 8192, context, {}},
        {"head max len 4", {{"head_layers", 1}, {"head_max_len", 4}}, 8192, context, {}},
        {"positions below max len", {{"head_layers", 1}}, 256, context, {}},
        {"temperatures skipped and clamped",
         {{"head_layers", 1}, {"temperature", {0.1, 2, "warm", 9}}},
         8192,
         "",
         [](const IlvoAgentConfig& c) {
             // 0.1 is raised to 0.5, 2 stays, the text is dropped and 9 is lowered to 5, which
             // leaves the three values needed.
             EXPECT_EQ(c.temperature, (std::vector<double>{0.5, 2, 5}));
         }},
        {"temperature not a list",
         {{"head_layers", 1}, {"temperature", 2}},
         8192,
         "",
         [](const IlvoAgentConfig& c) {
             // A bare number is ignored and the defaults stay; it is not refused as a list of the
             // wrong length is.
             EXPECT_EQ(c.temperature, (std::vector<double>{1, 1, 1}));
         }},
        {"two temperatures", {{"head_layers", 1}, {"temperature", {1, 2}}}, 8192, three, {}},
        {"four temperatures", {{"head_layers", 1}, {"temperature", {1, 2, 3, 4}}}, 8192, three, {}},
        {"overrides",
         {{"head_layers", 1}, {"temperature_by_options", {{"choice:3-5", 0.7}, {"noul:2", 12}, {"x", "y"}}}},
         8192,
         "",
         [](const IlvoAgentConfig& c) {
             // Overrides are held to the same upper limit, so 12 becomes 5, and the entry whose
             // value is text is left out.
             EXPECT_EQ(c.byOptions, (std::map<std::string, double>{{"choice:3-5", 0.7}, {"noul:2", 5}}));
         }},
        {"act costs",
         {{"head_layers", 1}, {"act_costs", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}}},
         8192,
         "",
         [](const IlvoAgentConfig& c) { EXPECT_EQ(c.actOutputs, 5); }},
    };
    for (const auto& c : cases) {
        IlvoAgentConfig cfg;
        EXPECT_EQ(failure([&] { cfg = IlvoAgentConfig::parse(c.object, c.positions); }), c.error) << c.what;
        if (c.error.empty() && c.check) c.check(cfg);
    }
}

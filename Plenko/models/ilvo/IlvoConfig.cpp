/*
 * Turns two parsed JSON objects into checked settings, or throws at the first problem. The small
 * readers treat a value of the wrong type like an absent one, so a field then gets its default or,
 * where it is required, an error. The encoder's settings have to be parsed first, because their
 * position count limits the context length the agent's settings may ask for.
 */
#include "IlvoConfig.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "CoreError.h"

namespace {

using json = nlohmann::json;

// Bounds on what a configuration may ask this build to allocate.
constexpr int64_t kMaxVocab = 1 << 22, kMaxHidden = 1 << 14, kMaxIntermediate = 1 << 17, kMaxLayers = 256,
                  kMaxPositions = 1 << 16;

[[noreturn]] void fail(const char* message) {
    throw CoreError(QString::fromUtf8(message));
}

// A JSON number's integer value (a fraction cut off), or none for anything else.
std::optional<int64_t> integer(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    // An unsigned value above INT64_MAX is capped, since the plain cast would turn it negative and
    // a later upper bound would not catch it.
    if (it->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return it->get<int64_t>();
    // The clamp comes before the cast because converting a double outside the int64 range is
    // undefined. 3.9 gives 3, and 1e300 gives 9e18, which then fails a size bound.
    const double d = std::trunc(it->get<double>());
    return static_cast<int64_t>(std::clamp(d, -9.0e18, 9.0e18));
}

std::optional<double> number(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A Boolean setting: true or false, or a number's truth value.
bool boolean(const json& o, const char* key, bool fallback) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}

// A required size: absent, not a number, or not positive counts as missing.
int64_t required(const json& o, const char* key, int64_t bound) {
    // The fraction is cut before the test, so 0.5 becomes 0 and counts as missing.
    auto v = integer(o, key);
    if (!v || *v <= 0)
        throw CoreError(QStringLiteral("Ilvo encoder config is missing ") + QString::fromUtf8(key));
    if (*v > bound)
        throw CoreError(QStringLiteral("Ilvo encoder config has an unsupported ") + QString::fromUtf8(key));
    return *v;
}

}  // namespace

IlvoEncoderConfig IlvoEncoderConfig::parse(const json& o) {
    IlvoEncoderConfig c;
    // Read first: it bounds the loop below that generates layer types, and a given list is
    // measured against it.
    c.layerCount = required(o, "num_hidden_layers", kMaxLayers);

    auto types = o.find("layer_types");
    // One entry that is not a string discards the whole list in favour of the generated pattern.
    // An empty array counts as given and then fails the length check.
    const bool given = types != o.end() && types->is_array() &&
                       std::all_of(types->begin(), types->end(), [](const json& t) { return t.is_string(); });
    if (given) {
        for (const auto& t : *types) c.layerTypes.push_back(t.get<std::string>());
    } else {
        // Layer 0 and each layer at a multiple of the step get full attention. With the default 3,
        // six layers become full, sliding, sliding, full, sliding, sliding. A step of zero has to
        // be refused before the remainder is taken.
        const int64_t every = integer(o, "global_attn_every_n_layers").value_or(3);
        if (every <= 0) fail("Ilvo encoder has an unsupported attention pattern");
        for (int64_t i = 0; i < c.layerCount; ++i)
            c.layerTypes.push_back(i % every == 0 ? "full_attention" : "sliding_attention");
    }
    if (static_cast<int64_t>(c.layerTypes.size()) != c.layerCount ||
        !std::all_of(c.layerTypes.begin(), c.layerTypes.end(),
                     [](const std::string& t) { return t == "full_attention" || t == "sliding_attention"; }))
        fail("Ilvo encoder has an unsupported attention pattern");

    if (auto rope = o.find("rope_parameters"); rope != o.end() && rope->is_object())
        for (const auto& [type, p] : rope->items())
            if (p.is_object())
                if (auto theta = number(p, "rope_theta")) c.ropeBase[type] = static_cast<float>(*theta);
    // The flat keys only fill what "rope_parameters" left open, type by type, so both bases exist
    // afterwards.
    if (!c.ropeBase.count("full_attention"))
        c.ropeBase["full_attention"] = static_cast<float>(number(o, "global_rope_theta").value_or(160000));
    if (!c.ropeBase.count("sliding_attention"))
        c.ropeBase["sliding_attention"] = static_cast<float>(number(o, "local_rope_theta").value_or(10000));

    c.hidden = required(o, "hidden_size", kMaxHidden);
    // The heads must split the hidden size into even head sizes (the rotary embedding turns
    // pairs), and the decision head's attention splits it into hidden ÷ 64 heads from 64 up.
    const auto heads = integer(o, "num_attention_heads");
    if (!heads) fail("Ilvo encoder config is missing num_attention_heads");
    c.heads = *heads;
    // The order matters: a head count of zero is caught before it divides, and the last test runs
    // only from 64 up because hidden / 64 is zero below that. 768 with 12 heads passes (head size
    // 64, 768 / 64 = 12 heads). 200 with 10 heads has an even head size of 20 but fails, as 200 /
    // 64 = 3 does not divide 200.
    if (c.heads <= 0 || c.hidden % c.heads != 0 || (c.hidden / c.heads) % 2 != 0 ||
        (c.hidden >= 64 && c.hidden % (c.hidden / 64) != 0))
        fail("Ilvo attention heads do not divide the hidden size");

    c.vocabSize = required(o, "vocab_size", kMaxVocab);
    c.intermediate = required(o, "intermediate_size", kMaxIntermediate);

    if (auto eps = number(o, "norm_eps")) c.normEps = static_cast<float>(*eps);
    c.normBias = boolean(o, "norm_bias", false);
    c.attentionBias = boolean(o, "attention_bias", false);
    c.mlpBias = boolean(o, "mlp_bias", false);
    c.localAttention = integer(o, "local_attention").value_or(128);
    if (c.localAttention < 0) fail("Ilvo encoder has an unsupported attention pattern");
    c.maxPositions = integer(o, "max_position_embeddings").value_or(8192);
    // Only the upper end is checked here. A value that is too small or negative is refused by
    // IlvoAgentConfig::parse, which needs at least maxLen positions.
    if (c.maxPositions > kMaxPositions)
        fail("Ilvo encoder config has an unsupported max_position_embeddings");
    return c;
}

IlvoAgentConfig IlvoAgentConfig::parse(const json& o, int64_t positions) {
    IlvoAgentConfig c;
    c.headLayers = integer(o, "head_layers").value_or(0);
    c.maxLen = integer(o, "max_len").value_or(512);
    c.headMaxLen = integer(o, "head_max_len").value_or(192);
    // Keeps 5 <= headMaxLen < maxLen <= positions, which also bounds maxLen by the encoder's
    // limit. An absent "head_layers" reads as 0 and fails here.
    if (c.headLayers < 1 || c.headLayers > kMaxLayers || c.headMaxLen < 5 || c.headMaxLen >= c.maxLen ||
        positions < c.maxLen)
        fail("Ilvo config has an unexpected context length");

    if (auto t = o.find("temperature"); t != o.end() && t->is_array()) {
        // An array replaces the defaults even when it is too short. [1, "x", 1] leaves two numbers
        // and fails the count below, while a missing or non-array value keeps 1, 1, 1.
        c.temperature.clear();
        for (const auto& v : *t)
            if (v.is_number()) c.temperature.push_back(v.get<double>());
    }
    if (c.temperature.size() != 3) fail("Ilvo temperatures must be three numbers");
    if (auto b = o.find("temperature_by_options"); b != o.end() && b->is_object())
        for (const auto& [key, v] : b->items())
            if (v.is_number()) c.byOptions[key] = v.get<double>();
    // Finiteness is tested first because std::clamp lets NaN through. 0 becomes 0.5 and 12 becomes
    // 5, so the division by a temperature in IlvoEngine::answer never meets zero.
    const auto clamp = [](double t) { return std::clamp(std::isfinite(t) ? t : 1.0, 0.5, 5.0); };
    for (double& t : c.temperature) t = clamp(t);
    for (auto& [key, t] : c.byOptions) t = clamp(t);

    auto costs = o.find("act_costs");
    // One output more than there are cost entries: three entries give 4, none give 1.
    c.actOutputs = costs != o.end() && costs->is_object() ? static_cast<int64_t>(costs->size()) + 1 : 1;
    return c;
}

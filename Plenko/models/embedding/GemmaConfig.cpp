/*
 * Reads the model's JSON configuration into plain structures and refuses values that the networks
 * could not be built from. Small readers handle absent keys, number kinds and ranges, and the
 * parse methods add the checks that tie several values together. GemmaEmbedConfig::parse reads the
 * text section and, on request, the vision section, while the audio section has its own entry
 * point. Refused input ends in a CoreError. GemmaTowers separately maps each tower to its tensor
 * name prefixes and weight file.
 */
#include "GemmaConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CoreError.h"

using json = nlohmann::json;

namespace {

// Bounds on what a configuration may ask this build to allocate: far above any real model, low
// enough that a hostile file fails here instead of building vectors or tables from its sizes.
constexpr int64_t kMaxLayers = 256, kMaxHeads = 1024, kMaxHeadDim = 4096, kMaxWidth = 1 << 14,
                  kMaxIntermediate = 1 << 17, kMaxVocab = 1 << 22, kMaxPatch = 1024, kMaxGrid = 1 << 16,
                  kMaxSoftTokens = 1 << 14, kMaxAudioSpan = 1024, kMaxKernel = 1024, kMaxTokenId = INT32_MAX;

// A JSON number as an integer, its fraction cut off and held within int64's range.
int64_t toInt(double v) {
    // 3.9 becomes 3, −3.9 becomes −3 and 1e300 becomes 9e18. Converting an out-of-range double
    // directly would be undefined.
    return static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}

// A number of any JSON kind (a Boolean reads as 0 or 1); anything else counts as absent.
std::optional<double> number(const json& o, const char* key) {
    // A string such as "12" is absent too, so a required key then throws and an optional one takes
    // its fallback.
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    return std::nullopt;
}

// Returns a reference into o or to the fallback, so the fallback must outlive its use; callers
// pass kEmpty rather than a temporary.
const json& objectOr(const json& o, const char* key, const json& fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_object() ? *it : fallback;
}

// Checks only that a number is present. The range is left to the caller or to positive().
int64_t required(const json& o, const char* key, const char* tower) {
    auto v = number(o, key);
    if (!v)
        throw CoreError(QStringLiteral("Embedding %1 config is missing %2")
                            .arg(QLatin1String(tower), QLatin1String(key)));
    return toInt(*v);
}

[[noreturn]] void unsupported(const char* tower, const char* key) {
    throw CoreError(QStringLiteral("Embedding %1 config has an unsupported %2")
                        .arg(QLatin1String(tower), QLatin1String(key)));
}

// Sizes the networks divide by or allocate from must be positive and at most `bound`.
int64_t positive(const json& o, const char* key, const char* tower, int64_t bound) {
    // The fraction is cut off before the test, so 0.5 counts as 0 and is refused. Values below 1
    // are reported as invalid, values above the bound as unsupported.
    const int64_t v = required(o, key, tower);
    if (v <= 0)
        throw CoreError(QStringLiteral("Embedding %1 config has an invalid %2")
                            .arg(QLatin1String(tower), QLatin1String(key)));
    if (v > bound) unsupported(tower, key);
    return v;
}

// Applies no range check. Since Booleans read as 0 or 1, a switch may be written as true or as 1.
int64_t optionalInt(const json& o, const char* key, int64_t fallback) {
    auto v = number(o, key);
    return v ? toInt(*v) : fallback;
}

// A token id of the configuration: it must fit the tokenizer's ids (0 to 2^31 - 1).
int64_t tokenId(const json& o, const char* key, int64_t fallback) {
    // The fallback goes through the same range check as a value from the file.
    const int64_t v = optionalInt(o, key, fallback);
    if (v < 0 || v > kMaxTokenId)
        throw CoreError(QStringLiteral("Embedding config has an invalid %1").arg(QLatin1String(key)));
    return v;
}

const json kEmpty = json::object();

}  // namespace

// The order is fixed as text, vision, audio, whichever way the flags were set, and prefixes()
// inherits it.
std::vector<GemmaTower> GemmaTowers::members() const {
    std::vector<GemmaTower> out;
    for (GemmaTower t : {GemmaTower::text, GemmaTower::vision, GemmaTower::audio})
        if (testFlag(t)) out.push_back(t);
    return out;
}

// Each prefix ends in a dot, so a longer module name that merely starts alike does not match in
// owns().
std::vector<std::string> GemmaTowers::prefixesOf(GemmaTower t) {
    switch (t) {
        case GemmaTower::text:
            return {"language_model."};
        case GemmaTower::vision:
            return {"vision_tower.", "embed_vision."};
        case GemmaTower::audio:
            return {"audio_tower.", "embed_audio."};
    }
    return {};
}

std::string GemmaTowers::weightFile(GemmaTower t) {
    switch (t) {
        case GemmaTower::text:
            return "model.safetensors";
        case GemmaTower::vision:
            return "model.vision.safetensors";
        case GemmaTower::audio:
            return "model.audio.safetensors";
    }
    return {};
}

std::vector<std::string> GemmaTowers::prefixes() const {
    std::vector<std::string> out;
    for (GemmaTower t : members())
        for (auto& p : prefixesOf(t)) out.push_back(std::move(p));
    // prefixesOf builds a new vector for each tower, which is why its strings can be moved out
    // above.
    return out;
}

// With only the audio flag set, "audio_tower.output_proj.bias" is owned and a name under
// "vision_tower." is not.
bool GemmaTowers::owns(const std::string& name) const {
    for (const auto& p : prefixes())
        if (name.compare(0, p.size(), p) == 0) return true;
    return false;
}

// The order of reading matters: the layer count sizes the type list, and the types decide the
// per-layer head defaults.
GemmaTextConfig GemmaTextConfig::parse(const json& o) {
    static const char* const kText = "text";
    GemmaTextConfig c;
    c.layerCount = positive(o, "num_hidden_layers", kText, kMaxLayers);
    auto lt = o.find("layer_types");
    bool strings = lt != o.end() && lt->is_array();
    // One entry that is not a string discards the whole list in favour of the default pattern. An
    // empty list passes this test but fails the length check below.
    if (strings)
        for (const auto& v : *lt) strings = strings && v.is_string();
    if (strings) {
        for (const auto& v : *lt) c.layerTypes.push_back(v.get<std::string>());
    } else {
        // n counts from 1, so the full-attention layers are those at index 5, 11, 17 and so on.
        for (int64_t n = 1; n <= c.layerCount; ++n)
            c.layerTypes.push_back(n % 6 == 0 ? "full_attention" : "sliding_attention");
    }
    if (static_cast<int64_t>(c.layerTypes.size()) != c.layerCount)
        throw CoreError(QStringLiteral("Embedding model has an unsupported attention pattern"));
    for (const auto& t : c.layerTypes)
        if (t != "full_attention" && t != "sliding_attention")
            throw CoreError(QStringLiteral("Embedding model has an unsupported attention pattern"));
    // The last layer is made full attention whatever the file says. The list has at least one
    // entry because the layer count is positive.
    c.layerTypes.back() = "full_attention";

    const int64_t headDim = positive(o, "head_dim", kText, kMaxHeadDim);
    const int64_t kv = positive(o, "num_key_value_heads", kText, kMaxHeads);
    // Only the key's presence counts here: even a value that is not an object switches off the
    // built-in defaults for full-attention layers.
    const bool hasPerLayer = o.contains("per_layer_config");
    const json& per = objectOr(o, "per_layer_config", kEmpty);
    for (int64_t i = 0; i < c.layerCount; ++i) {
        char padded[32];
        // Layer 3 is looked up as "03" first and then as "3"; from layer 10 on both spellings are
        // the same.
        std::snprintf(padded, sizeof padded, "%02lld", static_cast<long long>(i));
        auto it = per.find(padded);
        if (it == per.end()) it = per.find(std::to_string(i));
        int64_t d = headDim, k = kv;
        if (it != per.end() && it->is_object()) {
            // There is a single query head count for all layers, so an override cannot be
            // represented and is refused.
            if (it->contains("num_attention_heads"))
                throw CoreError(QStringLiteral("Embedding model varies query heads per layer"));
            // optionalInt does not check ranges, so the limits that positive() applied to the
            // shared values are repeated for each override.
            d = optionalInt(*it, "head_dim", headDim);
            k = optionalInt(*it, "num_key_value_heads", kv);
            if (d <= 0) throw CoreError(QStringLiteral("Embedding text config has an invalid head_dim"));
            if (k <= 0)
                throw CoreError(QStringLiteral("Embedding text config has an invalid num_key_value_heads"));
            if (d > kMaxHeadDim) unsupported(kText, "head_dim");
            if (k > kMaxHeads) unsupported(kText, "num_key_value_heads");
        } else if (!hasPerLayer && c.layerTypes[i] == "full_attention") {
            // Applies only when the file has no per_layer_config. If it has one, a layer without
            // an entry keeps the shared head_dim and num_key_value_heads.
            d = 512;
            k = 1;
        }
        c.headDims.push_back(d);
        c.kvHeads.push_back(k);
    }

    // Defaults by layer type. An entry in rope_parameters replaces the one of the same name and
    // leaves the other in place.
    c.ropeTheta = {{"full_attention", 1000000.0f}, {"sliding_attention", 10000.0f}};
    for (const auto& [key, value] : objectOr(o, "rope_parameters", kEmpty).items())
        if (value.is_object())
            if (auto t = number(value, "rope_theta")) c.ropeTheta[key] = static_cast<float>(*t);

    c.heads = positive(o, "num_attention_heads", kText, kMaxHeads);
    // Each key/value head serves an equal group of query heads: 8 query heads with 2 key/value
    // heads give groups of 4, while 3 with 2 is refused. Head sizes must be even because rotary
    // positions turn dimensions in pairs. The key/value counts are at least 1 by now, so the
    // remainder is defined.
    for (int64_t i = 0; i < c.layerCount; ++i)
        if (c.heads % c.kvHeads[i] != 0 || c.headDims[i] % 2 != 0)
            throw CoreError(QStringLiteral("Embedding attention heads do not line up"));

    c.vocabSize = positive(o, "vocab_size", kText, kMaxVocab);
    c.hidden = positive(o, "hidden_size", kText, kMaxWidth);
    c.intermediate = positive(o, "intermediate_size", kText, kMaxIntermediate);
    c.pleWidth = positive(o, "hidden_size_per_layer_input", kText, kMaxWidth);
    c.embeddingDim = positive(o, "embedding_dim", kText, kMaxWidth);

    if (auto e = number(o, "rms_norm_eps")) c.eps = static_cast<float>(*e);
    // An absent key gives 512. Zero is accepted and negative values are refused.
    c.slidingWindow = optionalInt(o, "sliding_window", 512);
    if (c.slidingWindow < 0)
        throw CoreError(QStringLiteral("Embedding text config has an invalid sliding_window"));
    c.padId = tokenId(o, "pad_token_id", 0);
    c.bosId = tokenId(o, "bos_token_id", 2);
    c.eosId = tokenId(o, "eos_token_id", 1);
    return c;
}

// i must be below the layer count, as it is not checked. A type without an entry falls back to
// 10000.
float GemmaTextConfig::theta(size_t i) const {
    auto it = ropeTheta.find(layerTypes[i]);
    return it == ropeTheta.end() ? 10000.0f : it->second;
}

GemmaVisionConfig GemmaVisionConfig::parse(const json& o) {
    static const char* const kVision = "vision";
    auto st = o.find("standardize");
    if (st != o.end() && st->is_boolean() && st->get<bool>())
        throw CoreError(
            QStringLiteral("Embedding vision tower uses standardization, which is not supported"));
    GemmaVisionConfig c;
    c.heads = positive(o, "num_attention_heads", kVision, kMaxHeads);
    // Key/value heads must equal query heads, so there is no sharing as in the text tower.
    if (positive(o, "num_key_value_heads", kVision, kMaxHeads) != c.heads)
        throw CoreError(QStringLiteral("Embedding vision tower uses grouped attention"));
    c.headDim = positive(o, "head_dim", kVision, kMaxHeadDim);
    // Half of the head goes to each image axis, and each half must again split into rotary pairs:
    // 64 gives 32 per axis, or 16 pairs.
    if (c.headDim % 4 != 0)
        throw CoreError(QStringLiteral("Embedding vision head size must split into two axes"));
    c.hidden = positive(o, "hidden_size", kVision, kMaxWidth);
    c.intermediate = positive(o, "intermediate_size", kVision, kMaxIntermediate);
    c.layerCount = positive(o, "num_hidden_layers", kVision, kMaxLayers);
    c.patch = positive(o, "patch_size", kVision, kMaxPatch);
    c.poolKernel = positive(o, "pooling_kernel_size", kVision, kMaxPatch);
    c.positionSize = positive(o, "position_embedding_size", kVision, kMaxGrid);
    if (auto e = number(o, "rms_norm_eps")) c.eps = static_cast<float>(*e);
    // A single value read directly from rope_parameters, not one per layer type as in the text
    // section.
    if (auto t = number(objectOr(o, "rope_parameters", kEmpty), "rope_theta"))
        c.ropeTheta = static_cast<float>(*t);
    c.softTokens = optionalInt(o, "default_output_length", 280);
    if (c.softTokens > kMaxSoftTokens) unsupported(kVision, "default_output_length");
    // Off when the key is absent, whereas the audio tower defaults to on.
    c.clipped = optionalInt(o, "use_clipped_linears", 0) != 0;
    return c;
}

GemmaAudioConfig GemmaAudioConfig::parse(const json& o) {
    static const char* const kAudio = "audio";
    GemmaAudioConfig c;
    auto ch = o.find("subsampling_conv_channels");
    // Anything but an array of numbers keeps the default channel counts. An empty array replaces
    // them and then fails the check for two entries.
    bool numbers = ch != o.end() && ch->is_array();
    if (numbers)
        for (const auto& v : *ch) numbers = numbers && v.is_number();
    if (numbers) {
        c.sscpChannels.clear();
        for (const auto& v : *ch) c.sscpChannels.push_back(toInt(v.get<double>()));
    }
    // required() checks presence only; the ranges of both values are tested together with the
    // channel counts below.
    c.hidden = required(o, "hidden_size", kAudio);
    c.heads = required(o, "num_attention_heads", kAudio);
    // A channel count or width below 1 would build zero-sized layers.
    bool shape = c.sscpChannels.size() == 2 && c.heads >= 1 && c.hidden >= 1 && c.hidden % c.heads == 0;
    for (int64_t n : c.sscpChannels) shape = shape && n >= 1 && n <= kMaxWidth;
    // The remainder above is reached only once heads is known to be at least 1, so a head count of
    // 0 ends in the error and not in a division by zero.
    shape = shape && c.hidden <= kMaxWidth && c.heads <= kMaxHeads;
    if (!shape) throw CoreError(QStringLiteral("Embedding audio tower has an unsupported shape"));
    c.layerCount = required(o, "num_hidden_layers", kAudio);
    // Zero layers are allowed here, unlike in the other towers: the block loop then simply does
    // not run.
    if (c.layerCount < 0 || c.layerCount > kMaxLayers)
        throw CoreError(QStringLiteral("Embedding audio tower has an unsupported shape"));
    c.chunk = required(o, "attention_chunk_size", kAudio);
    c.contextLeft = required(o, "attention_context_left", kAudio);
    c.contextRight = optionalInt(o, "attention_context_right", 0);
    if (auto v = number(o, "attention_invalid_logits_value")) c.invalidLogit = static_cast<float>(*v);
    if (auto v = number(o, "attention_logit_cap")) c.logitCap = static_cast<float>(*v);
    c.convKernel = required(o, "conv_kernel_size", kAudio);
    if (auto v = number(o, "gradient_clipping")) c.gradientClip = static_cast<float>(*v);
    if (auto v = number(o, "residual_weight")) c.residualWeight = static_cast<float>(*v);
    // A missing or null key leaves the field's default. When a value is set, the tower gains its
    // output projection and the embedder's input takes that width.
    if (auto v = number(o, "output_proj_dims")) c.outputDims = toInt(*v);
    if (auto v = number(o, "rms_norm_eps")) c.eps = static_cast<float>(*v);
    c.clipped = optionalInt(o, "use_clipped_linears", 1) != 0;
    if (c.outputDims && (*c.outputDims < 1 || *c.outputDims > kMaxWidth))
        throw CoreError(QStringLiteral("Embedding audio tower has an unsupported shape"));
    // The left context must be at least 1 because the attention uses contextLeft − 1. At the
    // limits a block has 1024 + 1023 + 1024 = 3071 key slots, which bounds the mask that localMask
    // allocates.
    if (c.chunk <= 0 || c.contextLeft <= 0 || c.contextRight < 0 || c.convKernel < 1 ||
        c.chunk > kMaxAudioSpan || c.contextLeft > kMaxAudioSpan || c.contextRight > kMaxAudioSpan ||
        c.convKernel > kMaxKernel)
        throw CoreError(QStringLiteral("Embedding audio attention config is invalid"));
    return c;
}

// When vision is false, vision_config is neither required nor looked at. When it is true, its
// errors surface before those of the text section.
GemmaEmbedConfig GemmaEmbedConfig::parse(const json& o, bool vision) {
    auto text = o.find("text_config");
    if (text == o.end() || !text->is_object())
        throw CoreError(QStringLiteral("Embedding config has no text_config"));
    GemmaEmbedConfig c;
    if (vision) {
        auto v = o.find("vision_config");
        if (v == o.end() || !v->is_object())
            throw CoreError(QStringLiteral("Embedding config has no vision_config"));
        c.vision = GemmaVisionConfig::parse(*v);
    }
    c.text = GemmaTextConfig::parse(*text);
    // The defaults set in the structure serve as fallbacks, so an absent key leaves the id
    // unchanged.
    c.imageTokenId = tokenId(o, "image_token_id", c.imageTokenId);
    c.boiTokenId = tokenId(o, "boi_token_id", c.boiTokenId);
    c.eoiTokenId = tokenId(o, "eoi_token_id", c.eoiTokenId);
    c.audioTokenId = tokenId(o, "audio_token_id", c.audioTokenId);
    c.boaTokenId = tokenId(o, "boa_token_id", c.boaTokenId);
    // eoa_token_index wins over eoa_token_id. The inner call runs first either way, so an
    // out-of-range eoa_token_id throws even when the index is present.
    c.eoaTokenId = tokenId(o, "eoa_token_index", tokenId(o, "eoa_token_id", c.eoaTokenId));
    return c;
}

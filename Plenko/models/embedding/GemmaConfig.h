// The embedding model's folder and configuration: which towers a model has and which tensors and
// weight file belong to each, and the records the networks are built from, parsed from the
// decoded "config.json". Parsing is pure and fails with a CoreError naming the key.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

enum class GemmaTower { text = 1, vision = 2, audio = 4 };

// A set of towers over a 64-bit raw value (text 1, vision 2, audio 4).
class GemmaTowers {
  public:
    constexpr GemmaTowers() = default;
    constexpr GemmaTowers(GemmaTower t) : m_raw(static_cast<int64_t>(t)) {}
    static constexpr GemmaTowers fromRaw(int64_t raw) {
        GemmaTowers t;
        t.m_raw = raw;
        return t;
    }
    constexpr int64_t rawValue() const { return m_raw; }
    constexpr bool testFlag(GemmaTower t) const { return (m_raw & static_cast<int64_t>(t)) != 0; }
    constexpr GemmaTowers operator|(GemmaTowers o) const { return fromRaw(m_raw | o.m_raw); }
    constexpr bool operator==(const GemmaTowers&) const = default;

    // The single towers of the set, in the order text, vision, audio.
    std::vector<GemmaTower> members() const;
    // The tensor-name prefixes of the towers of the set, text first.
    std::vector<std::string> prefixes() const;
    // Whether `name` begins with one of prefixes().
    bool owns(const std::string& name) const;

    static std::vector<std::string> prefixesOf(GemmaTower t);
    static std::string weightFile(GemmaTower t);

  private:
    int64_t m_raw = 0;
};

inline GemmaTowers operator|(GemmaTower a, GemmaTower b) {
    return GemmaTowers(a) | GemmaTowers(b);
}

struct GemmaTextConfig {
    int64_t vocabSize = 0, hidden = 0, intermediate = 0, layerCount = 0, heads = 0;
    std::vector<int64_t> kvHeads, headDims;
    std::vector<std::string> layerTypes;
    std::map<std::string, float> ropeTheta;
    int64_t pleWidth = 0, embeddingDim = 0;
    float eps = 1e-6f;
    int64_t slidingWindow = 512;
    int64_t padId = 0, bosId = 2, eosId = 1;

    static GemmaTextConfig parse(const nlohmann::json& object);
    // The rotary base of layer `i`: its type's entry, else 10000.
    float theta(size_t i) const;
};

struct GemmaVisionConfig {
    int64_t hidden = 0, intermediate = 0, layerCount = 0, heads = 0, headDim = 0;
    int64_t patch = 0, poolKernel = 0, positionSize = 0;
    float eps = 1e-6f, ropeTheta = 100;
    int64_t softTokens = 280;
    bool clipped = false;

    static GemmaVisionConfig parse(const nlohmann::json& object);
};

// The audio tower: a convolutional subsampler (time and frequency halved twice), Conformer blocks
// with chunked local attention, an optional output projection, and the embedder into the text width.
struct GemmaAudioConfig {
    int64_t hidden = 0, heads = 0, layerCount = 0;
    int64_t chunk = 0, contextLeft = 0, contextRight = 0;  // query frames a block; horizons
    float invalidLogit = -1e9f, logitCap = 50;
    int64_t convKernel = 0;  // width of the light convolution
    float gradientClip = 1e10f, residualWeight = 0.5f;
    std::optional<int64_t> outputDims;
    std::vector<int64_t> sscpChannels = {128, 32};
    float eps = 1e-6f;
    bool clipped = true;

    // The "audio_config" object; a missing number names its key, shapes and horizons the
    // network cannot be built from fail as such.
    static GemmaAudioConfig parse(const nlohmann::json& object);
};

struct GemmaEmbedConfig {
    GemmaTextConfig text;
    std::optional<GemmaVisionConfig> vision;
    int64_t imageTokenId = 258880, boiTokenId = 255999, eoiTokenId = 258882;
    int64_t audioTokenId = 258881, boaTokenId = 256000, eoaTokenId = 258883;

    static GemmaEmbedConfig parse(const nlohmann::json& object, bool vision);
};

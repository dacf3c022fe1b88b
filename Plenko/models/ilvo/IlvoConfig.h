// The two configuration files of an Ilvo model folder: "encoder/config.json" describes the
// encoder network and "rl_agent_config.json" the decision head, the token budgets and the
// answer temperatures. Both are read before anything else of the folder, and a downloaded file
// is not trusted: required sizes must be positive and below fixed bounds, so a bad folder fails
// here and never drives a large allocation.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct IlvoEncoderConfig {
    int64_t vocabSize = 0;
    int64_t hidden = 0;
    int64_t intermediate = 0;
    int64_t layerCount = 0;
    int64_t heads = 0;
    float normEps = 1e-5f;
    bool normBias = false;
    bool attentionBias = false;
    bool mlpBias = false;
    int64_t localAttention = 128;           // sliding window width in tokens
    std::vector<std::string> layerTypes;    // "full_attention" or "sliding_attention", one per layer
    std::map<std::string, float> ropeBase;  // rotary base by layer type; both types always present
    int64_t maxPositions = 8192;

    int64_t headDim() const { return hidden / heads; }

    // Throws CoreError "Ilvo encoder config is missing <key>", "Ilvo encoder has an unsupported
    // attention pattern", "Ilvo attention heads do not divide the hidden size" or "Ilvo encoder
    // config has an unsupported <key>" (a size beyond what this build loads).
    static IlvoEncoderConfig parse(const nlohmann::json& object);
};

struct IlvoAgentConfig {
    int64_t headLayers = 0;
    int64_t maxLen = 512;                      // tokens of one input row
    int64_t headMaxLen = 192;                  // token budget for the question and its options
    std::vector<double> temperature{1, 1, 1};  // by question kind: choice, score, noul
    std::map<std::string, double> byOptions;   // by temperature key ("choice:3-5", …)
    int64_t actOutputs = 1;

    // `positions` is the encoder's maxPositions. Throws CoreError "Ilvo config has an unexpected
    // context length" or "Ilvo temperatures must be three numbers".
    static IlvoAgentConfig parse(const nlohmann::json& object, int64_t positions);
};

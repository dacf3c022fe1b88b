// Writes Ilvo model folders for tests and benchmarks: the five files of a real checkpoint in
// their exact formats, with seeded random weights and a small BPE tokenizer learnt from a fixed
// text. Switches make the broken folders the loader must reject and designed models whose
// answers are known in advance.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FixtureParts.h"

// shape: small (h 32, 4 heads, 4 layers) or large (h 1024, 28 layers); dtype f16 unless set.
struct IlvoFixture : fixture::Common {
    IlvoFixture() { dtype = "f16"; }
    std::string tokenizer = "metaspace";  // metaspace (SentencePiece-style, byte fallback) or bytelevel
    bool shortNames = false;              // "scorer.0.weight" and "in_proj_weight" as checkpoints store them
    // Merged over the generated "encoder/config.json" and "rl_agent_config.json" (null removes a key).
    nlohmann::json encoder = nlohmann::json::object(), agent = nlohmann::json::object();
    nlohmann::json tokenizerConfig;  // replaces "tokenizer_config.json" when not null
    // designed "uniform": every weight zero except the norms' and the action head's last bias, so
    // every option gets the same score and the action probabilities are the softmax of `actBias`.
    std::vector<float> actBias;

    // Writes the folder `dir` (created); throws std::runtime_error.
    void write(const std::string& dir) const;
};

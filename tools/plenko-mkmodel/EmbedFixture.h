// Writes embedding model folders for tests and benchmarks: the configuration, tokenizer, pooling
// and weight files of a real checkpoint in their exact formats, with seeded random weights and a
// byte-fallback BPE tokenizer holding the model's special tokens. Switches make the folders each
// case of the loader needs and a designed model whose vectors are known in advance.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct EmbedFixture {
    uint32_t seed = 1;
    std::string dtype = "f32";      // f32, f16 or bf16
    std::string shape = "small";    // small (W 32, 3 layers, E 24) or large (vocabulary 262,144, W = E = 768)
    std::vector<std::string> omit;  // tensors left out
    std::vector<std::string> extra;     // tensors added ([1] each)
    std::vector<std::string> misshape;  // tensors written one row short
    // Tensors written with this shape, in place of the generated ones or beside them.
    std::vector<std::pair<std::string, std::vector<int64_t>>> shaped;
    bool modelPrefix = false;  // names stored with a leading "model."
    bool singleFile = false;   // a tower's tensors beside the text ones in model.safetensors
    bool visionFile = false;   // a model.vision.safetensors beside the text weights
    // Merged over the generated "text_config" and over the whole "config.json" (null removes).
    nlohmann::json text = nlohmann::json::object(), config = nlohmann::json::object();
    // Replaces "1_Pooling/config.json"; the string "none" leaves the file out.
    nlohmann::json pooling;
    // "" for random weights, or "bow": every layer's weights zero and its norms one, token t's
    // row the unit vector along axis t mod W, so a vector is the normalised bag of the tokens.
    std::string designed;

    // Writes the folder `dir` (created); throws std::runtime_error.
    void write(const std::string& dir) const;
};

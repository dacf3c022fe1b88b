// Writes embedding model folders for tests and benchmarks: the configuration, tokenizer, pooling
// and weight files of a real checkpoint in their exact formats, with seeded random weights and a
// byte-fallback BPE tokenizer holding the model's special tokens. Switches make the folders each
// case of the loader needs and a designed model whose vectors are known in advance.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FixtureParts.h"

// shape: small (W 32, 3 layers, E 24) or large (vocabulary 262,144, W = E = 768).
struct EmbedFixture : fixture::Common {
    // Tensors written with this shape, in place of the generated ones or beside them.
    std::vector<std::pair<std::string, std::vector<int64_t>>> shaped;
    bool modelPrefix = false;  // names stored with a leading "model."
    bool singleFile = false;   // a tower's tensors beside the text ones in model.safetensors
    bool visionFile = false;   // a model.vision.safetensors beside the text weights
    // Merged over the generated "text_config" and over the whole "config.json" (null removes).
    nlohmann::json text = nlohmann::json::object(), config = nlohmann::json::object();
    // Replaces "1_Pooling/config.json"; the string "none" leaves the file out.
    nlohmann::json pooling;
    // designed "bow": every layer's weights zero and its norms one, token t's row the unit vector
    // along axis t mod W, so a vector is the normalised bag of the tokens. It is 256 wide with
    // vectors of 768 (unless `text` says otherwise), so the application takes it at every length.
    // designed "scenes": the same bag of words over a tokenizer that knows a small lexicon whole,
    // each lexicon word's row on its concept's axis, and a vision tower that puts what a picture
    // shows on those axes (SceneDesign.h); small shape, vision tower as generated, unclipped.

    // Affine quantisation of the network's matrices: (pattern, bits) rules, the last rule whose
    // pattern is part of a matrix's name deciding ("" names every matrix, bits 0 keeps it in
    // `dtype`). A matrix whose width is not a multiple of `group` stays unquantised. Scales and
    // biases are stored in `dtype`; "config.json" gets "quantization" with the group size.
    std::vector<std::pair<std::string, int>> bits;
    int64_t group = 64;

    // The towers written: "text" always, "vision" adds "vision_config" and the vision tower's
    // weights (model.vision.safetensors, or model.safetensors with singleFile): W 32, D 8, patch 4,
    // k 3, a position table of 64 (large: the catalogue's tower of W 768). `vision` is merged over
    // the generated "vision_config"; `clipped` gives every clippable linear finite bounds that
    // bite; `visionDtype` stores the tower in another type than `dtype`.
    std::vector<std::string> towers = {"text"};
    nlohmann::json vision = nlohmann::json::object();
    bool clipped = false;
    std::string visionDtype;
    // "audio" adds "audio_config" and the audio tower's weights (model.audio.safetensors, or
    // model.safetensors with singleFile): W 32, H 4, 2 layers, chunk 4, left context 5, kernel 5,
    // subsampling channels 8 and 4 (large: W 1024, 12 layers, the catalogue's tower). `audio` is
    // merged over the generated "audio_config"; without `clipped` it says "use_clipped_linears"
    // false. `torchConvLayout` stores the convolutions as out, in, height, width (and out, in,
    // width); `outputProj` adds "output_proj_dims" 24 and the biased output projection.
    nlohmann::json audio = nlohmann::json::object();
    bool torchConvLayout = false, outputProj = false;

    // Writes the folder `dir` (created); throws std::runtime_error.
    void write(const std::string& dir) const;
};

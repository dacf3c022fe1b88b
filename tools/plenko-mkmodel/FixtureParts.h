// Parts of generated model folders: small BPE tokenizers learnt from a fixed text, in the Hugging
// Face "tokenizer.json" form, the switches every generator shares, seeded weight arrays in a
// file's element type, and affine quantisation of a matrix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Safetensors.h"

namespace fixture {

// The UTF-8 characters of `s`.
std::vector<std::string> chars_of(const std::string& s);

// Greedy BPE training: `merges` times, the most frequent adjacent pair of the words (ties to
// the smaller pair) becomes one symbol.
std::vector<std::pair<std::string, std::string>> learn(std::vector<std::vector<std::string>> words,
                                                       int merges);

struct Bpe {
    nlohmann::json tokenizer;
    int64_t vocab = 0;  // one more than the largest id
};

// A SentencePiece-style tokenizer with byte fallback: `specials` as added tokens with ids 0, 1,
// ..., then the 256 byte tokens, "▁", printable ASCII and the merges learnt from `corpus`.
Bpe metaspace(const std::vector<std::string>& specials, const std::vector<std::string>& corpus,
              int merges = 250);

// `values` as little-endian bytes of `type` (halves rounded to nearest, ties to even).
std::vector<unsigned char> bytes_of(const std::vector<float>& values, ml::safetensors::DType type);

// What every generated folder can vary.
struct Common {
    uint32_t seed = 1;
    std::string dtype = "f32";          // f32, f16 or bf16
    std::string shape = "small";        // small or large
    std::vector<std::string> omit;      // arrays left out of the weight files
    std::vector<std::string> extra;     // arrays added to them ([1] each)
    std::vector<std::string> misshape;  // arrays written one row short
    std::string designed;               // "" for random weights, or a model whose answers are known

    // The element type `dtype` names; throws std::runtime_error for another name.
    ml::safetensors::DType type() const;
    // Takes switch `arg` when it is one of these (--seed, --dtype, --shape, --omit, --extra,
    // --misshape, --designed), reading its value with `value`; false for any other switch.
    bool take(const std::string& arg, const std::function<std::string()>& value);
};

// One array to generate.
struct Spec {
    std::string name;
    ml::Shape shape;
    int init = 0;      // the generator's own kind of value
    bool draw = true;  // whether its values take a random draw
};

// An array's values as floats.
struct Generated {
    std::string name;
    ml::Shape shape;
    std::vector<float> values;
};

// The arrays of `specs` in order, without the omitted ones and with the misshapen ones a row
// short. Value i of an array is value(spec, i, r), r a uniform draw in [-1, 1) of the generator
// seeded with c.seed (0 for a spec that does not draw).
std::vector<Generated> generate(std::vector<Spec> specs, const Common& c,
                                const std::function<float(const Spec&, size_t, float)>& value);

// A generated array as an array of a weight file of element type `type`.
ml::safetensors::Array encode(const Generated& g, ml::safetensors::DType type);

// Affine quantisation of a [rows, cols] matrix in groups of `group` values of a row: per group
// scale = (max − min) / (2^bits − 1) and bias = min, q = round((v − bias) / scale), the
// integers packed low bits first into 32-bit words. Gives NAME.weight (U32), NAME.scales and
// NAME.biases (in `type`) for `name` ending in ".weight".
std::vector<ml::safetensors::Array> quantise(const Generated& g, int bits, int64_t group,
                                             ml::safetensors::DType type);

// Sets the members of `over` in `base`; a null member removes the key.
void merge_into(nlohmann::json& base, const nlohmann::json& over);

// Writes `text` to `p`, creating its folder; throws std::runtime_error.
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace fixture

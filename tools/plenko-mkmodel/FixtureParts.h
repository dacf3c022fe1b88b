// Parts of generated model folders: small BPE tokenizers learnt from a fixed text, in the Hugging
// Face "tokenizer.json" form, and weight arrays in a file's element type.
#pragma once

#include <cstdint>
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

}  // namespace fixture

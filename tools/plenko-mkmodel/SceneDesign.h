// The designed "scenes" embedding model: a bag-of-words text tower in which the words of a small
// lexicon share the direction of what they name (a screen, a grid of coloured squares, warm
// colours, the dark, blue, an installer), and a vision tower that sees those same things in a
// picture. Its first layer measures each patch's edges and how colourful it is, its second
// scores the concepts from colour, brightness, edges and colourfulness, and the projection puts
// each concept's score on its word direction; a patch that shows none of them points to an axis
// no word has. Only words count in a text (tokens that begin a word with two letters or more):
// marks, digits, single letters and the rest of a word's pieces weigh nothing. Pictures that
// differ get vectors that differ, and a text names what a picture shows, so zero-shot reading,
// photo search and semantic rules behave as they would with a trained model, on the pictures
// and words the lexicon covers.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scenes {

struct Concept {
    const char* name;
    std::vector<std::string> words;  // each one token of the designed tokenizer
};

// The concepts in axis order: concept i owns axis i of the text width.
const std::vector<Concept>& concepts();

// The axes at the start of the text width: the concepts', then a picture's plain direction,
// the <bos> token's (weighed lightly, so that a text without words still has a vector) and the
// one every other token that is no word shares (marks, digits, single letters, later pieces of
// words, the words of the prompts' frames), which the projection drops. The other axes hold the
// other words.
int64_t reservedAxes();
int64_t plainAxis();
int64_t baseAxis();
int64_t fillerAxis();

// Lines added to the tokenizer's corpus: every lexicon word often enough that it is learnt whole.
std::vector<std::string> corpus();

// The axis of the token `piece` with id `id` in a text width `width`: its concept's axis for a
// lexicon word (written "▁word"), the base or the filler axis, else one of the other axes by id.
int64_t axis(const std::string& piece, int64_t id, int64_t width);

// The text tower's projection [embeddingDim, width]: every axis onto itself, the base axis
// lightly, the filler axis not at all.
std::vector<float> projection(int64_t width, int64_t embeddingDim);

// Every array of the vision tower and its projection by name, for the generated small tower
// (`visionConfig`: width 32, feed-forward 48, 2 layers, 4 heads of 8, patch 4, no clipping) and a
// text width `textWidth`; throws std::runtime_error for any other tower.
std::map<std::string, std::vector<float>> visionArrays(const nlohmann::json& visionConfig, int64_t textWidth);

}  // namespace scenes

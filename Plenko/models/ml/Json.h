// JSON from a model's files, read with a bound on nesting. nlohmann's parser is iterative, but
// copying, comparing and printing a value recurse once per level, and so do the readers that walk
// nested parts (a tokenizer's Sequence of Sequences): a file nested tens of thousands of levels
// deep would overflow the stack. No file of a model nests beyond a handful of levels.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ml {

constexpr int kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text`, counted outside strings; it stops
// counting past `limit` (and returns limit + 1). Malformed text is counted as far as it goes.
int json_depth(std::string_view text, int limit = kMaxJsonDepth);

// Parses `text` after checking its nesting. Throws ml::Error "<what> nests deeper than 64
// levels"; a syntax error passes through as nlohmann::json::parse_error.
nlohmann::json parse_json(std::string_view text, const std::string& what);

}  // namespace ml

// The Unicode text rules of the embedding code, over UTF-8: full lower-casing, white-space
// trimming, and splitting into words of letters and numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace embed {

// Full Unicode lower-casing (root locale), e.g. "PDF" -> "pdf", "İ" -> "i̇".
std::string lower(std::string_view s);

// Without leading and trailing Unicode white space.
std::string trim(std::string_view s);

// The maximal runs of letters (Unicode Alphabetic) and numbers (general category N) in `s`,
// in order. Invalid UTF-8 bytes separate words.
std::vector<std::string> words(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t code_points(std::string_view s);

// True when `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace embed

// Path and time helpers shared by every core module. Paths are absolute UTF-8 texts;
// everything below a folder F is selected as path >= F + "/" AND path < F + "0"
// ("0" is the byte after "/").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// Seconds since 1970 with the fraction of a second; 0.0 when the clock reads before 1970.
double now();

// Makes now() answer `seconds` from here on (for tests whose replies depend on the date);
// nothing lets it follow the system clock again.
void pin_now(std::optional<double> seconds);

// "~" becomes util::home(); "~/rest" becomes util::home() + "/" + rest; anything else is
// returned as is.
std::string expand(std::string_view s);

// An absolute path as the index writes it: repeated and trailing "/" and "." components
// removed, ".." taking out the component before it (never above "/"). Lexical only: after a
// link, ".." on the disk leads elsewhere, so callers read the result, not the given text.
// Nothing for a relative path.
std::optional<std::string> normal_path(std::string_view p);

// The text before the last "/": "/" when that slash is the first byte, "" when there is none.
std::string parent_of(std::string_view p);

// Ancestor folders, nearest first, ending with "/" (empty for "/" itself and for plain names).
std::vector<std::string> ancestors(std::string_view p);

// (lo, hi) bounding every path strictly below the folder; trailing slashes are removed first.
std::pair<std::string, std::string> under_range(std::string_view folder);

// Whether `p` is one of `folders` or lies below one of them.
bool under_any(std::string_view p, const std::vector<std::string>& folders);

// FNV-1a 64 of the bytes: the folder key stored in files.dir (as a signed integer, same bits).
constexpr int64_t fnv1a(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return static_cast<int64_t>(h);
}

}  // namespace db

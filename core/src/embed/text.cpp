/*
 * Applies ICU's character rules to UTF-8 text. Trimming, word splitting, counting and validation
 * walk the bytes through next(), which steps over one code point or ill-formed sequence at a time;
 * trim() and words() cut by byte offset, so what they return is unchanged input. lower() instead
 * converts to UTF-16 and back. Lengths are narrowed to int32_t, so a text must stay below 2 GiB.
 */
#include "embed/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace embed {

// Ill-formed bytes come back as U+FFFD, and the byte length may change. The root locale keeps "I"
// to "i" whatever the system language.
std::string lower(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

namespace {

// Decodes the code point at `i` and moves past it; an invalid byte gives a negative value.
UChar32 next(std::string_view s, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

bool is_word_char(UChar32 c) {
    // The sign test comes first because a negative value is a decoding error, not a code point to
    // look up.
    return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
}

}  // namespace

std::string trim(std::string_view s) {
    auto n = static_cast<int32_t>(s.size());
    int32_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < n) {
        int32_t at = i;
        UChar32 c = next(s, i);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (!seen) begin = at;
        seen = true;
        // Moves only past characters that are not white space, so inner spaces survive: " a b "
        // ends with begin 1 and end 4, giving "a b". Ill-formed bytes count as content.
        end = i;
    }
    return seen ? std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)))
                : std::string();
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    auto n = static_cast<int32_t>(s.size());
    // A start of -1 means that no word is open.
    int32_t i = 0, start = -1;
    while (i < n) {
        int32_t at = i;
        UChar32 c = next(s, i);
        if (is_word_char(c)) {
            if (start < 0) start = at;
        } else if (start >= 0) {
            out.emplace_back(s.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        }
    }
    // A word that reaches the end has no separator to close it: in "ab-c1" the loop emits "ab" and
    // this line "c1".
    if (start >= 0) out.emplace_back(s.substr(static_cast<size_t>(start)));
    return out;
}

size_t code_points(std::string_view s) {
    size_t count = 0;
    auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n; ++count) next(s, i);
    return count;
}

bool valid_utf8(std::string_view s) {
    auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;)
        if (next(s, i) < 0) return false;
    return true;
}

}  // namespace embed

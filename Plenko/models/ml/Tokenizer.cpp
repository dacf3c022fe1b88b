/*
 * Turns text into token ids with a byte-pair-encoding model read from tokenizer.json. Parsing
 * builds one Impl with the vocab, the ranked merges, the added tokens and the lists of normaliser
 * and pre-tokeniser steps, and throws ml::Error for kinds of step or model it does not support.
 * Encoding cuts the raw text at added tokens; each stretch between them goes through the
 * normalisers, then the pre-tokenisers, which turn it into pieces. A piece becomes starting
 * symbols, grouped into runs that no merge can cross, and each run is merged on its own. Encoding
 * relies on tables that parsing fills.
 */
#include "Tokenizer.h"

#include <re2/re2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "Error.h"
#include "Json.h"

namespace plenko::tok {

using json = nlohmann::json;

namespace {

// Being [[noreturn]], it can close a function that must return a value, as in parse_behavior, or a
// branch that would leave variables unset.
[[noreturn]] void unsupported(const std::string& what) {
    throw ml::Error("tokenizer.json: " + what);
}

// A member of the wrong type counts as missing and gives the fallback without an error, so a
// caller that needs the value must test the result, as parse does for an added token's content.
std::string str_member(const json& j, const char* key, const std::string& fallback = {}) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_member(const json& j, const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Code points of UTF-8 text with their byte offsets; a malformed byte reads as U+FFFD.
struct CodePoints {
    // `at` has one entry more than `cps`, so code points [i, end) are bytes [at[i], at[end]) even
    // when end is the count. A two-byte character followed by "!" gives at = {0, 2, 3}.
    std::vector<UChar32> cps;
    std::vector<size_t> at;  // byte offset of each code point, then the text's length
    explicit CodePoints(std::string_view s) {
        int32_t i = 0, n = static_cast<int32_t>(s.size());
        while (i < n) {
            at.push_back(static_cast<size_t>(i));
            UChar32 c;
            U8_NEXT(s.data(), i, n, c);
            cps.push_back(c < 0 ? 0xFFFD : c);
        }
        at.push_back(s.size());
    }
};

// `s` must not be empty, since U8_NEXT reads a byte before it tests the length. parse calls this
// only with an unknown token and merge parts it has found non-empty.
UChar32 first_cp(std::string_view s) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    return c < 0 ? 0xFFFD : c;
}

// Needs at least one byte, like first_cp. For "th" it gives 'h', the character that touches the
// right part of a merge.
UChar32 last_cp(std::string_view s) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    return c < 0 ? 0xFFFD : c;
}

// U8_APPEND_UNSAFE checks neither the value nor the room left, so `c` must be a valid code point;
// four bytes is the longest UTF-8 form.
std::string utf8(UChar32 c) {
    char buf[4];
    int32_t i = 0;
    U8_APPEND_UNSAFE(buf, i, c);
    return std::string(buf, static_cast<size_t>(i));
}

// A text pattern, literal or RE2. RE2 lacks look-around, so patterns that need it fail at load.
struct Pattern {
    std::string literal;
    // Null means the pattern is the literal. RE2 objects cannot be copied, so the shared pointer
    // is what keeps Pattern copyable.
    std::shared_ptr<RE2> regex;

    static Pattern from(const json& j, const std::string& where) {
        Pattern p;
        if (j.is_object() && j.contains("String") && j["String"].is_string()) {
            p.literal = j["String"].get<std::string>();
            // With an empty literal, find_all would find the same offset for ever, because each
            // search resumes literal.size() bytes after the last match.
            if (p.literal.empty()) unsupported(where + " has an empty pattern");
        } else if (j.is_object() && j.contains("Regex") && j["Regex"].is_string()) {
            // RE2::Quiet turns off RE2's own error logging, so a bad expression shows only through
            // ok().
            p.regex = std::make_shared<RE2>(j["Regex"].get<std::string>(), RE2::Quiet);
            if (!p.regex->ok())
                unsupported(where + " has a pattern this reader cannot use: " + p.regex->error());
        } else {
            unsupported(where + " has no pattern");
        }
        return p;
    }

    // Byte spans [begin, end) of the non-overlapping matches, left to right.
    std::vector<std::pair<size_t, size_t>> find_all(std::string_view s) const {
        std::vector<std::pair<size_t, size_t>> spans;
        if (!regex) {
            // Resuming after the whole match keeps the spans apart: "aa" in "aaa" gives only [0,
            // 2).
            for (size_t at = s.find(literal); at != std::string_view::npos;
                 at = s.find(literal, at + literal.size()))
                spans.emplace_back(at, at + literal.size());
            return spans;
        }
        re2::StringPiece input(s.data(), s.size()), m;
        size_t pos = 0;
        // The whole input is passed with a start position instead of a shortened tail, so m points
        // into `s` and the pointer difference is a byte offset in it.
        while (pos <= s.size() && regex->Match(input, pos, s.size(), RE2::UNANCHORED, &m, 1)) {
            size_t b = static_cast<size_t>(m.data() - s.data()), e = b + m.size();
            if (e == b) {  // an empty match splits nothing; step over one code point
                if (b >= s.size()) break;
                int32_t i = static_cast<int32_t>(b);
                UChar32 c;
                U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
                // Without this move past b, the same empty match would come back on every pass.
                pos = static_cast<size_t>(i);
                continue;
            }
            spans.emplace_back(b, e);
            pos = e;
        }
        return spans;
    }

    // The new text is inserted as it stands, with no group references, and is not searched again:
    // replacing "a" by "aa" in "aba" gives "aabaa".
    std::string replace_all(std::string_view s, const std::string& with) const {
        std::string out;
        size_t last = 0;
        for (auto [b, e] : find_all(s)) {
            out.append(s.substr(last, b - last));
            out += with;
            last = e;
        }
        out.append(s.substr(last));
        return out;
    }
};

// ---- normalisers ----

struct NormStep {
    enum class Kind { Replace, Prepend, NFC, NFKC } kind;
    Pattern pattern;
    std::string text;  // Replace's content, Prepend's prefix
};

// Flattens nested Sequences into one list in file order, the order in which normalize runs them.
// Null adds no step; any other value that is not an object gets the type "" and is refused.
void parse_normalizer(const json& j, std::vector<NormStep>& steps) {
    if (j.is_null()) return;
    const std::string type = j.is_object() ? str_member(j, "type") : "";
    if (type == "Sequence") {
        if (!j.contains("normalizers") || !j["normalizers"].is_array())
            unsupported("normalizer Sequence has no list");
        for (const auto& n : j["normalizers"]) parse_normalizer(n, steps);
    } else if (type == "Replace") {
        // A missing pattern becomes null, which Pattern::from refuses, but missing content becomes
        // empty text, so the step then deletes its matches.
        steps.push_back({NormStep::Kind::Replace,
                         Pattern::from(j.value("pattern", json()), "normalizer Replace"),
                         str_member(j, "content")});
    } else if (type == "Prepend") {
        steps.push_back({NormStep::Kind::Prepend, {}, str_member(j, "prepend")});
    } else if (type == "NFC" || type == "NFKC") {
        steps.push_back({type == "NFC" ? NormStep::Kind::NFC : NormStep::Kind::NFKC, {}, {}});
    } else {
        unsupported("the normalizer type \"" + type + "\" is not supported");
    }
}

// `compat` selects NFKC, which also replaces compatibility forms: the ligature U+FB01 becomes
// "fi", while NFC leaves it alone.
std::string unicode_normalize(const std::string& s, bool compat) {
    UErrorCode err = U_ZERO_ERROR;
    // ICU owns the shared instance it returns, so it must not be deleted here.
    const icu::Normalizer2* n =
        compat ? icu::Normalizer2::getNFKCInstance(err) : icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err))
        throw ml::Error(std::string("Unicode normalisation is not available: ") + u_errorName(err));
    icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(s), err);
    if (U_FAILURE(err)) throw ml::Error(std::string("Unicode normalisation failed: ") + u_errorName(err));
    std::string r;
    return out.toUTF8String(r);
}

// ---- pre-tokenisers ----

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// One struct serves all kinds of step; apply_pre reads only the fields that belong to `kind`, and
// the rest keep their defaults.
struct PreStep {
    enum class Kind { Metaspace, Split, ByteLevel } kind;
    // Metaspace
    std::string replacement;
    enum class Prepend { Always, First, Never } prepend = Prepend::Always;
    bool split = true;
    // Split
    Pattern pattern;
    SplitBehavior behavior = SplitBehavior::Isolated;
    // Swaps matches and gaps before the behaviour is applied, so Removed with invert keeps only
    // the matches.
    bool invert = false;
    // ByteLevel
    bool add_prefix_space = false, use_regex = true;
};

SplitBehavior parse_behavior(const std::string& s) {
    if (s == "Removed") return SplitBehavior::Removed;
    if (s == "Isolated") return SplitBehavior::Isolated;
    if (s == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
    if (s == "MergedWithNext") return SplitBehavior::MergedWithNext;
    if (s == "Contiguous") return SplitBehavior::Contiguous;
    unsupported("the split behavior \"" + s + "\" is not supported");
}

// Flattens Sequences as parse_normalizer does; a Sequence returns before the final push_back, so
// it leaves no step of its own.
void parse_pretokenizer(const json& j, std::vector<PreStep>& steps) {
    if (j.is_null()) return;
    const std::string type = j.is_object() ? str_member(j, "type") : "";
    PreStep p{};
    if (type == "Sequence") {
        if (!j.contains("pretokenizers") || !j["pretokenizers"].is_array())
            unsupported("pre_tokenizer Sequence has no list");
        for (const auto& n : j["pretokenizers"]) parse_pretokenizer(n, steps);
        return;
    } else if (type == "Metaspace") {
        p.kind = PreStep::Kind::Metaspace;
        p.replacement = str_member(j, "replacement", "\u2581");
        // Counts code points, not bytes, as the default U+2581 takes three bytes. It also rules
        // out an empty replacement, which find_all could not step past.
        if (CodePoints(p.replacement).cps.size() != 1)
            unsupported("Metaspace replacement must be one character");
        p.split = bool_member(j, "split", true);
        // prepend_scheme wins when present; add_prefix_space only supplies the fallback. A file
        // with neither gets "always", and one with just add_prefix_space false gets "never".
        std::string scheme =
            str_member(j, "prepend_scheme", bool_member(j, "add_prefix_space", true) ? "always" : "never");
        if (scheme == "always")
            p.prepend = PreStep::Prepend::Always;
        else if (scheme == "first")
            p.prepend = PreStep::Prepend::First;
        else if (scheme == "never")
            p.prepend = PreStep::Prepend::Never;
        else
            unsupported("the Metaspace prepend scheme \"" + scheme + "\" is not supported");
    } else if (type == "Split") {
        p.kind = PreStep::Kind::Split;
        p.pattern = Pattern::from(j.value("pattern", json()), "pre_tokenizer Split");
        p.behavior = parse_behavior(str_member(j, "behavior", "Isolated"));
        p.invert = bool_member(j, "invert", false);
    } else if (type == "ByteLevel") {
        p.kind = PreStep::Kind::ByteLevel;
        // A missing add_prefix_space means true here, although the field itself defaults to false.
        p.add_prefix_space = bool_member(j, "add_prefix_space", true);
        p.use_regex = bool_member(j, "use_regex", true);
    } else {
        unsupported("the pre_tokenizer type \"" + type + "\" is not supported");
    }
    steps.push_back(std::move(p));
}

// A piece of text on its way through the pre-tokenisers; `first` marks the piece that starts
// the whole input (Metaspace's "first" scheme prepends only there).
struct Piece {
    std::string text;
    bool first = false;
};

// Splits `s` at the spans of `matches` as `behavior` says; empty pieces are dropped.
std::vector<std::string> split_at(std::string_view s, std::vector<std::pair<size_t, size_t>> matches,
                                  SplitBehavior behavior, bool invert) {
    // Every byte range of s, marked as match or not.
    std::vector<std::pair<std::string_view, bool>> parts;
    // Expects spans in ascending order without overlap, as find_all and gpt2_split return them;
    // gaps and matches then cover `s` exactly once.
    size_t last = 0;
    for (auto [b, e] : matches) {
        if (b > last) parts.emplace_back(s.substr(last, b - last), false);
        parts.emplace_back(s.substr(b, e - b), true);
        last = e;
    }
    if (last < s.size()) parts.emplace_back(s.substr(last), false);
    if (invert)
        for (auto& p : parts) p.second = !p.second;
    std::vector<std::string> out;
    bool glue_next = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto [text, match] = parts[i];
        // For "a-b" split at "-", Removed gives "a", "b"; Isolated and Contiguous give "a", "-",
        // "b"; MergedWithPrevious gives "a-", "b"; MergedWithNext gives "a", "-b".
        switch (behavior) {
            case SplitBehavior::Removed:
                if (!match) out.emplace_back(text);
                break;
            case SplitBehavior::Isolated:
                out.emplace_back(text);
                break;
            case SplitBehavior::Contiguous:
                if (match && i > 0 && parts[i - 1].second)
                    out.back() += text;
                else
                    out.emplace_back(text);
                break;
            case SplitBehavior::MergedWithPrevious:
                // Only the first of several touching matches joins the text before it: "a--b"
                // split at each "-" gives "a-", "-", "b". A match that opens the text stands
                // alone.
                if (match && !out.empty() && !parts[i - 1].second)
                    out.back() += text;
                else
                    out.emplace_back(text);
                break;
            case SplitBehavior::MergedWithNext:
                if (glue_next)
                    out.back() += text;
                else
                    out.emplace_back(text);
                glue_next = match;
                break;
        }
    }
    return out;
}

// U_GET_GC_MASK sets one bit for the code point's general category, so a single test against
// U_GC_L_MASK covers every kind of letter, as \p{L} does.
bool is_letter(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}
bool is_number(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}
bool is_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// The GPT-2 pattern 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// by hand (RE2 has no look-ahead): byte spans of the pieces of `s`.
std::vector<std::pair<size_t, size_t>> gpt2_split(std::string_view s) {
    // The character classes are defined on code points, so the scan counts in those and turns to
    // byte offsets only when a span is stored.
    CodePoints t(s);
    const size_t n = t.cps.size();
    std::vector<std::pair<size_t, size_t>> out;
    auto other = [](UChar32 c) { return !is_space(c) && !is_letter(c) && !is_number(c); };
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        // Contractions are tried first, in lower case only and without a word boundary: "'tis"
        // gives "'t" and "is", while "'S" falls through and gives "'" and "S".
        if (t.cps[i] == '\'' && i + 1 < n) {
            static const char* const kSuffixes[] = {"s", "t", "re", "ve", "m", "ll", "d"};
            for (const char* suf : kSuffixes) {
                size_t len = std::strlen(suf), k = 0;
                while (k < len && i + 1 + k < n && t.cps[i + 1 + k] == static_cast<UChar32>(suf[k])) ++k;
                if (k == len) {
                    end = i + 1 + len;
                    break;
                }
            }
        }
        if (end == i) {
            // Skips one leading space, the " ?" of the pattern. The run is measured from j but the
            // span still starts at i, so " cat" is one piece. If another space follows, no class
            // accepts j and the white-space branch below takes over.
            size_t j = (t.cps[i] == ' ' && i + 1 < n) ? i + 1 : i;
            // The + turns the lambda into a function pointer, giving the list a single type. These
            // three classes and white space cover every code point, so each pass of the outer loop
            // moves forward.
            for (auto cls : {is_letter, is_number, +other}) {
                if (!cls(t.cps[j])) continue;
                end = j;
                while (end < n && cls(t.cps[end])) ++end;
                break;
            }
        }
        if (end == i) {  // whitespace: a run not followed by text, or all but its last character
            size_t k = i;
            while (k < n && is_space(t.cps[k])) ++k;
            // In "a  b" the run starts at 1 and k stops at 3, so end is 2: the first space is a
            // piece and the second is left to lead " b". A lone white-space character, or a run
            // that reaches the end of the text, is taken whole.
            end = (k == n || k - 1 == i) ? k : k - 1;
        }
        out.emplace_back(t.at[i], t.at[end]);
        i = end;
    }
    return out;
}

// GPT-2's reversible map from bytes to printable code points.
const std::vector<std::string>& byte_chars() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t(256);
        int next = 256;
        for (int b = 0; b < 256; ++b) {
            // Bytes outside these ranges take 256, 257 and so on in byte order: newline (10)
            // becomes U+010A and space (32) becomes U+0120. No two bytes share a character, which
            // is what makes the map reversible.
            bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[static_cast<size_t>(b)] = utf8(printable ? b : next++);
        }
        return t;
    }();
    return table;
}

// Runs one step over all pieces and replaces the list, so the next step works on the pieces this
// one made.
void apply_pre(const PreStep& p, std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (Piece& piece : pieces) {
        std::vector<std::string> parts;
        switch (p.kind) {
            case PreStep::Kind::Metaspace: {
                std::string s;
                // Going byte by byte is enough, since the byte for ' ' never occurs inside a
                // multi-byte UTF-8 character.
                for (char c : piece.text) {
                    if (c == ' ')
                        s += p.replacement;
                    else
                        s += c;
                }
                const bool prepend = p.prepend == PreStep::Prepend::Always ||
                                     (p.prepend == PreStep::Prepend::First && piece.first);
                // rfind from position 0 tests only the start of s, so text that already begins
                // with the replacement does not get a second one.
                if (prepend && s.rfind(p.replacement, 0) != 0) s = p.replacement + s;
                if (p.split) {
                    Pattern rep;
                    rep.literal = p.replacement;
                    parts = split_at(s, rep.find_all(s), SplitBehavior::MergedWithNext, false);
                } else {
                    parts.push_back(std::move(s));
                }
                break;
            }
            case PreStep::Kind::Split:
                parts = split_at(piece.text, p.pattern.find_all(piece.text), p.behavior, p.invert);
                break;
            case PreStep::Kind::ByteLevel: {
                std::string s = piece.text;
                // The space goes in before the mapping, so it is mapped like any other: "hi"
                // becomes " hi" and then U+0120 followed by "hi".
                if (p.add_prefix_space && !s.empty() && s[0] != ' ') s = " " + s;
                std::vector<std::pair<size_t, size_t>> spans;
                if (p.use_regex)
                    spans = gpt2_split(s);
                else
                    spans.emplace_back(0, s.size());
                for (auto [b, e] : spans) {
                    std::string mapped;
                    // Mapping follows the split because gpt2_split needs the real characters.
                    // Afterwards one character stands for one byte: the two bytes C3 A9 become
                    // U+00C3 and U+00A9.
                    for (size_t k = b; k < e; ++k) mapped += byte_chars()[static_cast<unsigned char>(s[k])];
                    parts.push_back(std::move(mapped));
                }
                break;
            }
        }
        // Only the first non-empty part inherits the flag, since the later ones do not start the
        // input.
        bool first = piece.first;
        for (auto& part : parts) {
            if (part.empty()) continue;
            out.push_back({std::move(part), first});
            first = false;
        }
    }
    pieces = std::move(out);
}

// ---- the BPE model ----

struct AddedToken {
    std::string content;
    int32_t id;
    bool lstrip, rstrip;
};

// The added tokens as a byte trie, for the longest one that starts at a position of the text in
// time proportional to its length (the first listed of equal contents wins).
class AddedTrie {
  public:
    // Node 0 is the root, whose children sit in m_root by byte; other nodes keep a list in `kids`.
    // child() reads by the same rule, so the two must change together.
    void insert(const std::string& content, int32_t token) {
        int32_t node = 0;
        for (unsigned char c : content) {
            int32_t next = child(node, c);
            if (next < 0) {
                next = static_cast<int32_t>(m_nodes.size());
                m_nodes.push_back({});
                if (node == 0)
                    m_root[c] = next;
                else
                    m_nodes[static_cast<size_t>(node)].kids.emplace_back(c, next);
            }
            node = next;
        }
        if (m_nodes[static_cast<size_t>(node)].token < 0) m_nodes[static_cast<size_t>(node)].token = token;
    }

    // The token of the longest match at `pos`, or -1.
    int32_t longest(std::string_view text, size_t pos) const {
        if (pos >= text.size()) return -1;
        // Walks on while the text matches and remembers the last token passed. With "<s>" and
        // "<s>x" added, "<s>xy" gives the second and "<s>y" falls back to the first.
        int32_t node = m_root[static_cast<unsigned char>(text[pos])], found = -1;
        for (size_t i = pos + 1; node >= 0; ++i) {
            if (m_nodes[static_cast<size_t>(node)].token >= 0)
                found = m_nodes[static_cast<size_t>(node)].token;
            if (i >= text.size()) break;
            node = child(node, static_cast<unsigned char>(text[i]));
        }
        return found;
    }

  private:
    struct Node {
        std::vector<std::pair<unsigned char, int32_t>> kids;
        // Stays -1 on a node that is only a prefix of longer contents.
        int32_t token = -1;
    };
    int32_t child(int32_t node, unsigned char c) const {
        if (node == 0) return m_root[c];
        for (const auto& [k, n] : m_nodes[static_cast<size_t>(node)].kids)
            if (k == c) return n;
        return -1;
    }
    // The root exists from the start, so new nodes are numbered from 1 and index 0 can stand for
    // the root.
    std::vector<Node> m_nodes{Node{}};
    std::array<int32_t, 256> m_root = [] {
        std::array<int32_t, 256> r;
        r.fill(-1);
        return r;
    }();
};

// The step through uint32_t stops a negative `b` from filling the upper half with sign bits.
// pair_key(1, 2) is 4294967298. It packs pairs of token ids and pairs of code points alike.
uint64_t pair_key(int32_t a, int32_t b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// Hashing for lookups by string_view in a map keyed by std::string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// An id read from the file: an integer from 0 to INT32_MAX, or none.
std::optional<int32_t> token_id_of(const json& v) {
    // The range is tested in 64 bits before narrowing, so 2147483648 gives none instead of
    // wrapping. A number written as 3.0 is not an integer here and gives none too.
    if (v.is_number_unsigned())
        return v.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
                   ? std::optional<int32_t>(v.get<int32_t>())
                   : std::nullopt;
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= INT32_MAX)
        return v.get<int32_t>();
    return std::nullopt;
}

}  // namespace

struct Tokenizer::Impl {
    std::vector<AddedToken> added;  // in the file's order
    AddedTrie added_trie;           // content → index into `added`
    std::vector<NormStep> normalizers;
    std::vector<PreStep> pretokenizers;
    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> vocab;
    std::unordered_map<uint64_t, std::pair<int32_t, int32_t>> merges;  // pair → (rank, merged id)
    std::optional<int32_t> unk;
    bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
    int32_t max_id = -1;
    // parse fills all 256 entries; -1 marks a byte that has no token of its own.
    int32_t byte_ids[256];

    // Each step works on the result of the one before. encode calls this once per stretch between
    // added tokens, so Prepend adds its prefix to each such stretch that is not empty.
    std::string normalize(std::string s) const {
        for (const auto& n : normalizers) {
            switch (n.kind) {
                case NormStep::Kind::Replace:
                    s = n.pattern.replace_all(s, n.text);
                    break;
                case NormStep::Kind::Prepend:
                    if (!s.empty()) s = n.text + s;
                    break;
                case NormStep::Kind::NFC:
                    s = unicode_normalize(s, false);
                    break;
                case NormStep::Kind::NFKC:
                    s = unicode_normalize(s, true);
                    break;
            }
        }
        return s;
    }

    // Which code points can meet across a merge: (last of the left part, first of the right
    // part) over all merges. A boundary between two symbols whose code points there are no such
    // pair is never merged across, since a merge joins token texts end to end; the symbols on
    // either side then merge as two words of their own, with the same result and in cache.
    // Off when an id has two texts or a merge an empty part (the pairs would not tell).
    bool cuts = true;
    // 65536 bits in 1024 words. For 'a' (97) and 'b' (98) the bit is 24930, which is bit 34 of
    // word 389.
    std::vector<uint64_t> meet_small = std::vector<uint64_t>(256 * 256 / 64);  // bit a * 256 + b
    std::unordered_set<uint64_t> meet_large;  // the pairs with a code point from 256 up
    bool can_meet(UChar32 last, UChar32 first) const {
        if (last < 256 && first < 256) {
            const auto bit = static_cast<uint32_t>(last) * 256u + static_cast<uint32_t>(first);
            return (meet_small[bit / 64] >> (bit % 64)) & 1u;
        }
        return meet_large.count(pair_key(last, first)) != 0;
    }
    // Must use the same limit and bit numbering as can_meet; otherwise a recorded pair would not
    // be found and a run would be cut where a merge applies.
    void add_meet(UChar32 last, UChar32 first) {
        if (last < 256 && first < 256) {
            const auto bit = static_cast<uint32_t>(last) * 256u + static_cast<uint32_t>(first);
            meet_small[bit / 64] |= uint64_t{1} << (bit % 64);
        } else {
            meet_large.insert(pair_key(last, first));
        }
    }

    // The ids of the word's characters before any merge: each character's own token, else its
    // bytes' tokens (byte fallback), else the unknown token (runs fused when asked), else nothing.
    // `starts` gets the index of each symbol that begins a run no merge crosses into.
    void symbols(std::string_view word, std::vector<int32_t>& syms, std::vector<size_t>& starts) const {
        bool last_unk = false;
        UChar32 last = -1;  // the last code point of the previous symbol's text
        const auto add = [&](int32_t id, UChar32 first, UChar32 final_cp) {
            // The index is stored before the symbol is pushed, so it is that symbol's own. The
            // first symbol always opens a run, as `last` is still -1.
            if (last < 0 || (cuts && !can_meet(last, first))) starts.push_back(syms.size());
            syms.push_back(id);
            last = final_cp;
        };
        const int32_t n = static_cast<int32_t>(word.size());
        for (int32_t i = 0; i < n;) {
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(word.data(), i, n, c);
            const std::string_view ch =
                word.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
            if (auto it = vocab.find(ch); it != vocab.end()) {
                // The symbol is a single character, so it is both first and last. Malformed bytes
                // count as U+FFFD, which is also what first_cp and last_cp give for the merge
                // parts.
                add(it->second, c < 0 ? 0xFFFD : c, c < 0 ? 0xFFFD : c);
                last_unk = false;
                continue;
            }
            // All or nothing: if one byte of the character has no token, none is emitted and the
            // character goes on to the unknown token.
            if (byte_fallback && std::all_of(ch.begin(), ch.end(), [&](char b) {
                    return byte_ids[static_cast<unsigned char>(b)] >= 0;
                })) {
                // What can merge is the token's text, so its '<' and '>' are recorded instead of
                // the character's own code point.
                for (char b : ch) add(byte_ids[static_cast<unsigned char>(b)], '<', '>');  // "<0xNN>"
                last_unk = false;
                continue;
            }
            // `last` is left as it was, so the symbols on either side of a dropped character count
            // as neighbours and may still merge.
            if (!unk) continue;  // no unknown token: the character is dropped
            // With fuse_unk, three unknown characters in a row give one id; a known character or a
            // byte fallback between them starts a new one.
            if (!(fuse_unk && last_unk)) add(*unk, unk_first, unk_last);
            last_unk = true;
        }
        // The closing entry makes run k the range [starts[k], starts[k + 1]). An empty word leaves
        // only {0}, which holds no run.
        starts.push_back(syms.size());
    }
    // First and last code points of the unknown token's text, set by parse along with `unk` and
    // used only when that is set.
    UChar32 unk_first = 0, unk_last = 0;

    struct Symbol {
        // prev and next are positions in Scratch::s, with -1 at the ends of the list.
        int32_t id, prev, next;
        int32_t rank, merged;  // the merge of this symbol and the next, rank -1 for none
    };
    // bpe passes one Scratch to all runs of a word so the vectors keep their capacity; merge
    // resets both before use.
    struct Scratch {
        std::vector<Symbol> s;
        std::vector<uint64_t> heap;  // rank << 32 | position, smallest first
    };

    // Merges the lowest-ranked adjacent pair of ids[0, n), the leftmost of equals, until no pair
    // has a merge; returns how many ids are left at the front. The symbols form a linked list,
    // each knowing the merge of the pair it starts, and a heap holds (rank, position) keys; a key
    // whose pair has changed since it was pushed no longer matches its symbol's rank and is
    // skipped, so n symbols cost O(n log n).
    size_t merge(int32_t* ids, int32_t n, Scratch& scratch) const {
        if (n < 2) return static_cast<size_t>(std::max(n, 0));
        auto& s = scratch.s;
        auto& heap = scratch.heap;
        s.resize(static_cast<size_t>(n));
        heap.clear();
        // Stores the merge of the pair starting at i and appends its key, but leaves the heap
        // order to the caller. Clearing the rank first makes an older key for i stale even when
        // the new pair has no merge.
        const auto offer = [&](int32_t i) {
            Symbol& a = s[static_cast<size_t>(i)];
            a.rank = -1;
            if (a.next < 0) return false;
            auto it = merges.find(pair_key(a.id, s[static_cast<size_t>(a.next)].id));
            if (it == merges.end()) return false;
            a.rank = it->second.first;
            a.merged = it->second.second;
            // Rank in the upper half orders keys by rank, then by position: rank 2 at position 5
            // is 8589934597, below every key of rank 3.
            heap.push_back(static_cast<uint64_t>(a.rank) << 32 | static_cast<uint32_t>(i));
            return true;
        };
        for (int32_t i = 0; i < n; ++i)
            s[static_cast<size_t>(i)] = {ids[i], i - 1, i + 1 < n ? i + 1 : -1, -1, 0};
        for (int32_t i = 0; i + 1 < n; ++i) offer(i);
        // The first keys are all appended before the heap is built once; std::greater puts the
        // smallest on top.
        std::make_heap(heap.begin(), heap.end(), std::greater<>());
        const auto push = [&](int32_t i) {
            if (offer(i)) std::push_heap(heap.begin(), heap.end(), std::greater<>());
        };
        // Take a, b, c with (b, c) at rank 0 and (a, b) at rank 1. Key (0, 1) comes out first,
        // symbol 1 becomes bc and symbol 2 leaves the list. Symbol 0 is offered again, and if (a,
        // bc) has no merge its rank turns -1, so key (1, 0) is skipped and a, bc remain.
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            const uint64_t key = heap.back();
            heap.pop_back();
            const auto i = static_cast<int32_t>(key & 0xFFFFFFFFu);
            Symbol& a = s[static_cast<size_t>(i)];
            if (a.rank != static_cast<int32_t>(key >> 32)) continue;  // that pair is gone
            // a.next is valid here: offer gives a rank only when there is a next symbol, and a
            // symbol whose next changes is offered again.
            Symbol& b = s[static_cast<size_t>(a.next)];
            a.id = a.merged;
            a.next = b.next;
            // Without the new back link, a later merge of that following symbol would offer the
            // unlinked b instead of i.
            if (b.next >= 0) s[static_cast<size_t>(b.next)].prev = i;
            // Makes any key b still has in the heap stale; otherwise a symbol outside the list
            // could merge.
            b.rank = -1;  // merged away
            // The new id changes two pairs, the one that ends at i and the one that starts there,
            // so both are looked up again.
            if (a.prev >= 0) push(a.prev);
            push(i);
        }
        // The first symbol is never merged away: every merge keeps its left symbol.
        size_t kept = 0;
        for (int32_t i = 0; i >= 0; i = s[static_cast<size_t>(i)].next)
            ids[kept++] = s[static_cast<size_t>(i)].id;
        return kept;
    }

    // Appends the ids of one piece to `out`. With ignore_merges, a piece found whole in the vocab
    // is taken as that one id; otherwise the merges still run.
    void bpe(std::string_view word, std::vector<int32_t>& out) const {
        if (ignore_merges) {
            if (auto it = vocab.find(word); it != vocab.end()) {
                out.push_back(it->second);
                return;
            }
        }
        std::vector<int32_t> syms;
        std::vector<size_t> starts;
        syms.reserve(word.size());
        symbols(word, syms, starts);
        Scratch scratch;
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            int32_t* run = syms.data() + starts[k];
            // merge packs its result at the front of the run, so only the first `kept` ids there
            // are meaningful afterwards.
            const size_t kept = merge(run, static_cast<int32_t>(starts[k + 1] - starts[k]), scratch);
            out.insert(out.end(), run, run + kept);
        }
    }
};

Tokenizer Tokenizer::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The message shows only the file name. Without a '/' find_last_of gives npos, and npos + 1
    // wraps to 0, so the whole path is shown.
    if (!in)
        throw ml::Error("Couldn't open " + path.substr(path.find_last_of('/') + 1) + ": " +
                        std::strerror(errno));
    std::stringstream buf;
    buf << in.rdbuf();
    return parse(buf.str());
}

Tokenizer Tokenizer::parse(std::string_view text) {
    const json j = ml::parse_json(text, "tokenizer.json");
    if (!j.is_object()) unsupported("the top level is not an object");
    auto impl = std::make_shared<Impl>();
    // A missing model becomes null and is refused below, while a model without a type is read as
    // BPE.
    const json& model = j.value("model", json());
    if (!model.is_object() || str_member(model, "type", "BPE") != "BPE")
        unsupported("the model type \"" + (model.is_object() ? str_member(model, "type") : "") +
                    "\" is not supported");
    // Only null or a missing member passes, so even a dropout of 0.0 is refused.
    if (!model.value("dropout", json()).is_null()) unsupported("BPE dropout is not supported");
    if (!str_member(model, "continuing_subword_prefix").empty() ||
        !str_member(model, "end_of_word_suffix").empty())
        unsupported("BPE word prefixes and suffixes are not supported");
    if (!model.contains("vocab") || !model["vocab"].is_object()) unsupported("the BPE model has no vocab");
    std::unordered_set<int32_t> ids;
    for (const auto& [tok, value] : model["vocab"].items()) {
        const auto id = token_id_of(value);
        if (!id) unsupported("the vocab entry \"" + tok + "\" has no valid id");
        if (!ids.insert(*id).second) impl->cuts = false;
        impl->vocab.emplace(tok, *id);
        impl->max_id = std::max(impl->max_id, *id);
    }
    impl->byte_fallback = bool_member(model, "byte_fallback", false);
    impl->fuse_unk = bool_member(model, "fuse_unk", false);
    impl->ignore_merges = bool_member(model, "ignore_merges", false);
    // Has to follow the vocab loop, since the unknown token is stored by its id. A missing or
    // empty name leaves `unk` unset.
    if (auto u = str_member(model, "unk_token"); !u.empty()) {
        auto it = impl->vocab.find(u);
        if (it == impl->vocab.end()) unsupported("the unknown token \"" + u + "\" is not in the vocab");
        impl->unk = it->second;
        impl->unk_first = first_cp(u);
        impl->unk_last = last_cp(u);
    }
    for (int b = 0; b < 256; ++b) {
        char name[8];
        // Two upper-case hex digits, so byte 10 is looked up as "<0x0A>"; six characters and the
        // terminator fit in `name`.
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        auto it = impl->vocab.find(name);
        impl->byte_ids[b] = it == impl->vocab.end() ? -1 : it->second;
    }
    const json& merges = model.value("merges", json::array());
    if (!merges.is_array()) unsupported("the BPE merges are not a list");
    int32_t rank = 0;
    for (const auto& m : merges) {
        std::string a, b;
        if (m.is_string()) {
            const std::string s = m.get<std::string>();
            // Cuts at the first space, so any later space belongs to b. The pair form below can
            // also carry a left part that contains a space.
            size_t sp = s.find(' ');
            if (sp == std::string::npos) unsupported("the merge \"" + s + "\" has no space");
            a = s.substr(0, sp);
            b = s.substr(sp + 1);
        } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
            a = m[0].get<std::string>();
            b = m[1].get<std::string>();
        } else {
            unsupported("a BPE merge is neither text nor a pair");
        }
        // A merge yields the token spelled a + b, so all three texts need vocab entries before it
        // can be stored as ids.
        auto ia = impl->vocab.find(a), ib = impl->vocab.find(b), im = impl->vocab.find(a + b);
        if (ia == impl->vocab.end() || ib == impl->vocab.end() || im == impl->vocab.end())
            unsupported("the merge \"" + a + " " + b + "\" uses a token that is not in the vocab");
        // For a repeated pair try_emplace keeps the first entry and its lower rank. rank++ is
        // evaluated either way, so a rank is the merge's position in the list.
        impl->merges.try_emplace(pair_key(ia->second, ib->second), rank++, im->second);
        // An empty part has no code point to record; otherwise "th" with "e" records the pair
        // ('h', 'e').
        if (a.empty() || b.empty())
            impl->cuts = false;
        else
            impl->add_meet(last_cp(a), first_cp(b));
    }
    if (j.contains("added_tokens") && !j["added_tokens"].is_null()) {
        if (!j["added_tokens"].is_array()) unsupported("added_tokens is not a list");
        for (const auto& a : j["added_tokens"]) {
            if (!a.is_object() || !a.contains("id") || str_member(a, "content").empty())
                unsupported("an added token has no id or content");
            const auto id = token_id_of(a["id"]);
            if (!id) unsupported("the added token \"" + str_member(a, "content") + "\" has no valid id");
            // Refused because encode matches added tokens without testing for word boundaries.
            if (bool_member(a, "single_word", false))
                unsupported("single-word added tokens are not supported");
            AddedToken t{str_member(a, "content"), *id, bool_member(a, "lstrip", false),
                         bool_member(a, "rstrip", false)};
            // An added token's id may lie above those in the vocab, so it counts towards
            // vocab_size too.
            impl->max_id = std::max(impl->max_id, t.id);
            // Must come before the push_back, while added.size() is still the index this token is
            // about to get.
            impl->added_trie.insert(t.content, static_cast<int32_t>(impl->added.size()));
            impl->added.push_back(std::move(t));
        }
    }
    parse_normalizer(j.value("normalizer", json()), impl->normalizers);
    parse_pretokenizer(j.value("pre_tokenizer", json()), impl->pretokenizers);
    Tokenizer t;
    t.m_impl = std::move(impl);
    return t;
}

std::vector<int32_t> Tokenizer::encode(std::string_view text) const {
    const Impl& m = *m_impl;
    std::vector<int32_t> ids;
    // Added tokens are found in the raw text, leftmost first and longest at a position; the
    // text between them goes through normalisation, pre-tokenisation and the model.
    auto run = [&](std::string_view segment, bool first) {
        // The stretch is empty when two added tokens touch or one stands at an end of the text.
        if (segment.empty()) return;
        std::vector<Piece> pieces{{m.normalize(std::string(segment)), first}};
        for (const auto& p : m.pretokenizers) apply_pre(p, pieces);
        for (const auto& piece : pieces) m.bpe(piece.text, ids);
    };
    // `start` is where the text not yet encoded begins and `pos` is the place being tested. For
    // "Hi<s>yo" with "<s>" added, "Hi" runs as first, the token's id follows, both move to 5, and
    // "yo" runs as not first.
    size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const int32_t found = m.added_trie.longest(text, pos);
        if (found < 0) {
            ++pos;
            continue;
        }
        const AddedToken* hit = &m.added[static_cast<size_t>(found)];
        size_t seg_end = pos, after = pos + hit->content.size();
        if (hit->lstrip)
            while (seg_end > start && is_space(static_cast<unsigned char>(text[seg_end - 1]))) --seg_end;
        if (hit->rstrip)
            while (after < text.size() && is_space(static_cast<unsigned char>(text[after]))) ++after;
        // The text before the token is encoded before its id is pushed, which keeps the ids in
        // text order.
        run(text.substr(start, seg_end - start), start == 0);
        ids.push_back(hit->id);
        start = pos = after;
    }
    run(text.substr(start), start == 0);
    return ids;
}

// Added tokens are searched first, in file order, so one of them hides a vocab entry with the same
// text.
std::optional<int32_t> Tokenizer::token_id(std::string_view token) const {
    for (const auto& a : m_impl->added)
        if (a.content == token) return a.id;
    auto it = m_impl->vocab.find(std::string(token));
    if (it == m_impl->vocab.end()) return std::nullopt;
    return it->second;
}

// The highest id plus one, not a count: ids 0, 1 and 5 give 6, and with no tokens at all the
// result is 0.
int32_t Tokenizer::vocab_size() const {
    return m_impl->max_id + 1;
}

}  // namespace plenko::tok

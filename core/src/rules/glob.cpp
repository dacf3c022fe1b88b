#include "rules/glob.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <utility>

#include "util/utf8.h"

namespace rules {
namespace {

// Decodes the character at s[i] (valid UTF-8 assumed) and moves i past it.
char32_t next_char(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t cp = b & (0x3F >> more);
    for (int k = 0; k < more && i < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string hex_char(char32_t c) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    do {
        h.insert(h.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c);
    return "\\x{" + h + "}";
}

using Range = std::pair<char32_t, char32_t>;

// A class as an RE2 class of code point ranges, each written as \x{...}, so nothing the
// user wrote inside the brackets reaches the regex parser as syntax.
std::string render_class(std::vector<Range> ranges, bool negated, GlobMode mode) {
    if (mode == GlobMode::Anchored) {
        if (negated) {
            ranges.push_back({U'/', U'/'});
        } else {
            std::vector<Range> cut;
            for (auto [lo, hi] : ranges) {
                if (hi < U'/' || lo > U'/') {
                    cut.push_back({lo, hi});
                    continue;
                }
                if (lo < U'/') cut.push_back({lo, U'/' - 1});
                if (hi > U'/') cut.push_back({U'/' + 1, hi});
            }
            ranges = std::move(cut);
        }
    }
    if (ranges.empty()) return "[^\\x{0}-\\x{10ffff}]";  // only "/" was listed: matches nothing
    std::string out = negated ? "[^" : "[";
    for (auto [lo, hi] : ranges) {
        out += hex_char(lo);
        if (hi != lo) {
            out += '-';
            out += hex_char(hi);
        }
    }
    return out + "]";
}

class Translator {
  public:
    Translator(std::string_view glob, GlobMode mode) : m_g(glob), m_mode(mode) {}

    // Translates from the current position to the end of the glob, or, inside braces, up
    // to (not past) the "," or "}" that ends the alternative. `boundary`: whether the
    // text before sits at the start of a path component.
    bool sequence(std::string& out, bool in_braces, bool boundary) {
        std::string lit;
        auto flush = [&] {
            if (!lit.empty()) out += RE2::QuoteMeta(lit);
            lit.clear();
        };
        while (m_i < m_g.size()) {
            char c = m_g[m_i];
            if (in_braces && (c == ',' || c == '}')) break;
            if (c == '\\') {
                if (m_i + 1 >= m_g.size()) return false;
                lit += m_g[m_i + 1];
                boundary = m_g[m_i + 1] == '/';
                m_i += 2;
                continue;
            }
            if (c != '*' && c != '?' && c != '[' && c != '{') {
                lit += c;
                boundary = c == '/';
                ++m_i;
                continue;
            }
            flush();
            if (c == '*') {
                boundary = star(out, boundary);
            } else if (c == '?') {
                out += m_mode == GlobMode::Anchored ? "[^/]" : ".";
                ++m_i;
                boundary = false;
            } else if (c == '[') {
                if (!char_class(out)) return false;
                boundary = false;
            } else {
                if (!alternatives(out, boundary)) return false;
                boundary = false;
            }
        }
        flush();
        return true;
    }

    bool done() const { return m_i == m_g.size(); }

  private:
    // "**" forming a whole component spans components: at the end "dir/**" is anything
    // below dir, before "/" it is any number of leading components (none included).
    // Any other run of stars is one "*". Returns whether the next character starts a
    // component (after a "**/").
    bool star(std::string& out, bool boundary) {
        size_t j = m_i;
        while (j < m_g.size() && m_g[j] == '*') ++j;
        bool whole = j - m_i == 2 && boundary && (j == m_g.size() || m_g[j] == '/');
        if (whole && j < m_g.size()) {
            out += "(?:.*/)?";
            m_i = j + 1;
            return true;
        }
        out += whole || m_mode == GlobMode::Name ? ".*" : "[^/]*";
        m_i = j;
        return false;
    }

    // One member of a class, honouring "\" escapes; false at the end of the glob.
    bool class_char(size_t& j, char32_t& c) const {
        if (j < m_g.size() && m_g[j] == '\\') ++j;
        if (j >= m_g.size()) return false;
        c = next_char(m_g, j);
        return true;
    }

    bool char_class(std::string& out) {
        size_t j = m_i + 1;
        bool negated = j < m_g.size() && (m_g[j] == '!' || m_g[j] == '^');
        if (negated) ++j;
        std::vector<Range> ranges;
        bool first = true;
        for (;;) {
            if (j >= m_g.size()) return false;  // no closing "]"
            if (m_g[j] == ']' && !first) break;
            first = false;
            char32_t lo = 0;
            if (!class_char(j, lo)) return false;
            char32_t hi = lo;
            if (j + 1 < m_g.size() && m_g[j] == '-' && m_g[j + 1] != ']') {
                ++j;
                if (!class_char(j, hi)) return false;
                if (hi < lo) return false;
            }
            ranges.push_back({lo, hi});
        }
        m_i = j + 1;
        out += render_class(std::move(ranges), negated, m_mode);
        return true;
    }

    bool alternatives(std::string& out, bool boundary) {
        ++m_i;
        std::string group = "(?:";
        for (bool first = true;; first = false) {
            std::string alt;
            if (!sequence(alt, true, boundary)) return false;
            if (m_i >= m_g.size()) return false;  // no closing "}"
            if (!first) group += "|";
            group += alt;
            if (m_g[m_i++] == '}') break;
        }
        out += group + ")";
        return true;
    }

    std::string_view m_g;
    GlobMode m_mode;
    size_t m_i = 0;
};

RE2::Options set_options(int64_t max_mem) {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingUTF8);
    o.set_case_sensitive(true);
    o.set_dot_nl(true);  // names may hold a newline; "*" must still cover it
    o.set_max_mem(max_mem);
    o.set_log_errors(false);
    return o;
}

}  // namespace

std::optional<std::string> glob_to_regex(std::string_view glob, GlobMode mode) {
    if (!util::valid_utf8(glob)) return std::nullopt;
    Translator t(glob, mode);
    std::string out;
    if (!t.sequence(out, false, true) || !t.done()) return std::nullopt;
    return out;
}

bool glob_compiles(std::string_view glob, GlobMode mode) {
    auto rx = glob_to_regex(glob, mode);
    if (!rx) return false;
    RE2 re(*rx, set_options(GlobSet::DEFAULT_MAX_MEM));
    return re.ok();
}

std::string_view trim_space(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t j = b;
        if (!is_space(next_char(s, j))) break;
        b = j;
    }
    size_t e = s.size();
    while (e > b) {
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t j = start;
        if (!is_space(next_char(s, j))) break;
        e = start;
    }
    return s.substr(b, e - b);
}

struct GlobSet::Impl {
    explicit Impl(const RE2::Options& o) : set(o, RE2::ANCHOR_BOTH) {}
    RE2::Set set;
};

GlobSet::GlobSet(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
GlobSet::~GlobSet() = default;

std::unique_ptr<const GlobSet> GlobSet::compile(const std::vector<std::string>& regexes, int64_t max_mem) {
    auto impl = std::make_unique<Impl>(set_options(max_mem));
    int added = 0;
    for (const auto& r : regexes)
        if (impl->set.Add(r, nullptr) >= 0) ++added;
    // A set whose Compile() failed must never be matched (RE2 would use a program it does
    // not have). Compile() also fails when the automaton would lack room to run, so a
    // compiled set does not run out of memory while matching.
    if (added == 0 || !impl->set.Compile()) return nullptr;
    return std::unique_ptr<const GlobSet>(new GlobSet(std::move(impl)));
}

bool GlobSet::matches(std::string_view text) const {
    return m_impl->set.Match(text, nullptr);
}

}  // namespace rules

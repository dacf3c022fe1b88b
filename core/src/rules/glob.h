// Shell-style globs translated into regular expressions, and a compiled set of them.
//
// The dialect: "?" one character, "*" any run, "**" as a whole path component any
// number of components, "[...]" a class ("!" or "^" first negates it, "a-z" ranges),
// "{a,b}" alternatives (they may nest), and "\" makes the next character literal.
// Every other character is quoted, so a pattern can never become a regex program.
// Matching is case-sensitive on UTF-8 text and always covers the whole text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

// How "*", "?" and classes treat "/": Anchored (literal separators) never lets them
// match it; Name leaves them unrestricted (names hold no "/" anyway).
enum class GlobMode { Anchored, Name };

// The regular expression for `glob` (without anchors; the matcher anchors both ends),
// or nothing when the glob is malformed: an unclosed "[" or "{", an inverted range,
// a lone trailing "\", or text that is not valid UTF-8.
std::optional<std::string> glob_to_regex(std::string_view glob, GlobMode mode);

// True when `glob` translates and its expression compiles within the memory cap.
bool glob_compiles(std::string_view glob, GlobMode mode);

// `s` without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view s);

// Translated globs compiled into one automaton that tests a text against all of them in
// one pass. Immutable once built; matches() may run on many threads at once.
class GlobSet {
  public:
    // Compiles the expressions (from glob_to_regex) with the set's options; nothing when
    // the list is empty or the set does not compile. `max_mem` caps the automaton's memory.
    static std::unique_ptr<const GlobSet> compile(const std::vector<std::string>& regexes,
                                                  int64_t max_mem = DEFAULT_MAX_MEM);
    ~GlobSet();

    // True when the whole of `text` matches one of the expressions.
    bool matches(std::string_view text) const;

    static constexpr int64_t DEFAULT_MAX_MEM = int64_t{64} << 20;

  private:
    struct Impl;
    explicit GlobSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace rules

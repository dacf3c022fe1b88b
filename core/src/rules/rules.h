// The user's rules (exclude, protect, flag) and the built-in system protections: the
// stored rule records, compiled glob groups and the rule set loaded from the index.
// The scan uses `exclude`, the clean-up proposals and duplicate lists use the rest;
// semantic rules are loaded here and matched by meaning elsewhere.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/glob.h"
#include "util/result.h"

namespace embed {
struct Index;
}

namespace rules {

// A compiled group of glob patterns in two optional parts: anchored patterns ("/..." or
// "~...") matched against the whole path, and name patterns matched against each single
// component. Copies share the compiled parts, so a Set is cheap to copy and to share
// between threads.
class Set {
  public:
    // Patterns are trimmed; empty ones and ones that do not compile are left out silently.
    // An anchored pattern b (after "~" expansion and without trailing "/") is compiled as
    // b and as b + "/**", so it covers the path itself and everything below it.
    static Set build(const std::vector<std::string>& patterns);

    // True when the path part matches the whole path or the name part matches one of its
    // non-empty "/"-separated components.
    bool matches(std::string_view path) const;

    // True when neither part is present: the set matches nothing.
    bool empty() const { return !m_path && !m_name; }

  private:
    std::shared_ptr<const GlobSet> m_path;
    std::shared_ptr<const GlobSet> m_name;
};

// One row of the rule listing; built-in protections have id 0 and `builtin` true.
struct Rule {
    int64_t id = 0;
    std::string kind;     // "exclude", "protect" or "flag"
    std::string pattern;  // the glob, or a semantic rule's description
    std::optional<std::string> note;
    bool builtin = false;
    std::string mode;  // "glob" or "semantic"
    std::optional<double> threshold;
};

// The note every built-in protection carries.
inline constexpr const char* BUILTIN_NOTE = "System location (built in)";

// The built-in protected system locations, in listing order.
const std::vector<std::string>& builtin_patterns();

// The stored rules ordered by kind then pattern, followed by the built-in protections;
// or the database error.
util::Result<std::vector<Rule>> list(sqlite3* c);

// The similarity cutoffs of one semantic rule, for modality 0 (text), 1 (images) and
// 2 (anything else). Each is computed at most once, by the first caller; a second thread
// asking meanwhile waits for that value.
class Cutoffs {
  public:
    // The cutoff for `modality` (clamped to 0..2), computing it with `compute` if empty.
    float get(int modality, const std::function<float()>& compute) const;

  private:
    mutable std::array<std::once_flag, 3> m_once;
    mutable std::array<float, 3> m_value{};
};

// A semantic rule whose vector matches the current embedding signature.
struct SemRule {
    int64_t id = 0;
    std::string kind;     // "protect" or "flag"
    std::string pattern;  // the description, for reason texts
    std::vector<float> vec;
    float threshold = 0.5f;
    // Shared by copies of the rule: they belong to the same loaded rule set.
    std::shared_ptr<const Cutoffs> cutoffs = std::make_shared<const Cutoffs>();
};

// The rule set loaded from the index. Immutable after load apart from the semantic
// cutoff cells, so one loaded set may be shared between threads.
struct Rules {
    Set exclude, protect, flag;  // glob rules of each kind (protect includes the built-ins)
    Set system;                  // the built-in protections alone
    Set own_protect;             // the user's protect glob rules alone, not those seeded
    // The protect glob rules the index seeded, still as seeded, each with its note.
    std::vector<std::pair<std::string, Set>> seeded_protect;
    std::vector<SemRule> sem;

    // The rule set, or the error of a failed read: nothing may be proposed, written or
    // scanned on a rule set that could not be read.
    static util::Result<Rules> load(sqlite3* c);

    // True when a built-in protection matches, or a protect glob rule matches a path
    // that is not inside a "/Library/Caches/" folder. Semantic rules play no part.
    bool is_protected(std::string_view path) const;

    // The best semantic match of a stored vector `q` (half bit patterns) of `modality`: a
    // protect rule hides any flag rule; within a kind the largest margin over its cutoff wins,
    // the earlier rule on a tie. The reason reads "Matches “pattern”". (rules/semantic.cpp)
    struct SemMatch {
        bool protect = false;
        bool flag = false;
        std::optional<std::string> reason;
    };
    SemMatch sem_match(std::span<const uint16_t> q, uint8_t modality, const embed::Index& index) const;

    // As is_protected, and also true when a semantic protect rule matches the path's stored
    // vector in `index` (none without an index).
    bool protected_with(std::string_view path, const embed::Index* index) const;

    // Whether protected_with() holds for the path through a built-in protection alone: a system
    // location that no rule of the user's (glob or semantic) protects as well.
    bool protected_by_system_alone(std::string_view path, const embed::Index* index) const;
    // A protect glob rule of the user's matches the path, outside the caches (as in is_protected).
    bool user_protects(std::string_view path) const;
    // The note of the first seeded protect rule that matches the path outside the caches (as in
    // is_protected); null when none does. Points into this rule set.
    const std::string* seeded_protection(std::string_view path) const;
    // The note of the seeded rule that alone protects the path: no rule of the user's (glob or
    // semantic) and no system location protects it as well; null otherwise.
    const std::string* protected_by_seed_alone(std::string_view path, const embed::Index* index) const;
    // A semantic protect rule matches the path's stored vector in `index`.
    bool sem_protects(std::string_view path, const embed::Index* index) const;
};

}  // namespace rules

/*
 * Turns the rows of the `rules` table and the built-in list into compiled glob sets and semantic
 * rules, then answers path queries against them. Rules::load runs list() and load_semantic() on
 * one connection, groups the glob patterns by kind and origin, and hands each group to Set::build;
 * a failure in either read ends the load with that error. The path queries afterwards only read
 * those sets, and the user's and seeded rules are not consulted for paths inside application
 * caches.
 */
#include "rules/rules.h"

#include <algorithm>
#include <cstring>

#include "db/paths.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "embed/f16.h"
#include "kind/limits.h"
#include "util/fault.h"

namespace rules {

Set Set::build(const std::vector<std::string>& patterns) {
    std::vector<std::string> anchored, names;
    for (const auto& raw : patterns) {
        std::string_view p = trim_space(raw);
        if (p.empty()) continue;
        if (p.front() == '~' || p.front() == '/') {
            std::string base = db::expand(p);
            while (!base.empty() && base.back() == '/') base.pop_back();
            for (const auto& g : {base, base + "/**"})
                if (auto rx = glob_to_regex(g, GlobMode::Anchored)) anchored.push_back(std::move(*rx));
        } else if (auto rx = glob_to_regex(p, GlobMode::Name)) {
            names.push_back(std::move(*rx));
        }
    }
    // GlobSet::compile returns null for an empty list, so a group without patterns of one sort
    // leaves that part null, which matches() tests for.
    Set s;
    s.m_path = GlobSet::compile(anchored);
    s.m_name = GlobSet::compile(names);
    return s;
}

bool Set::matches(std::string_view path) const {
    if (m_path && m_path->matches(path)) return true;
    if (!m_name) return false;
    size_t i = 0;
    // With "/a//b" the components tested are "a" and "b"; the empty ones before the first "/" and
    // between the double "/" fail `j > i`. After the last component j is path.size(), so i passes
    // the end and the loop stops.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i && m_name->matches(path.substr(i, j - i))) return true;
        i = j + 1;
    }
    return false;
}

const std::vector<std::string>& builtin_patterns() {
    // This system's own folders: what the packages installed, its settings and its state.
    static const std::vector<std::string> patterns = {
        "/bin", "/sbin",  "/usr",   "/etc",    "/boot", "/var",  "/opt", "/srv", "/root",
        "/lib", "/lib32", "/lib64", "/libx32", "/snap", "/proc", "/sys", "/dev", "/run",
    };
    return patterns;
}

// A NULL mode is read as "glob". The built-ins are appended after the sorted rows, so they are
// present even when the table is empty.
util::Result<std::vector<Rule>> list(sqlite3* c) {
    db::Stmt st(c,
                "SELECT id, kind, pattern, note, coalesce(mode, 'glob'), threshold FROM rules ORDER BY kind, "
                "pattern");
    if (!st.ok()) return util::err(st.error());
    std::vector<Rule> out;
    auto read = st.for_each_row<int64_t, std::string, std::string, std::optional<std::string>, std::string,
                                std::optional<double>>(
        [&out](int64_t id, std::string kind, std::string pattern, std::optional<std::string> note,
               std::string mode, std::optional<double> threshold) {
            out.push_back({id, std::move(kind), std::move(pattern), std::move(note), false, std::move(mode),
                           threshold});
        });
    if (!read) return read;
    for (const auto& p : builtin_patterns())
        out.push_back({0, "protect", p, BUILTIN_NOTE, true, "glob", std::nullopt});
    return out;
}

float Cutoffs::get(int modality, const std::function<float()>& compute) const {
    size_t m = static_cast<size_t>(std::clamp(modality, 0, 2));
    // The first caller's `compute` fixes the value; later ones are ignored. If it throws, the flag
    // stays unset and the next caller tries again. call_once also makes the write to m_value
    // visible to every thread that returns from it.
    std::call_once(m_once[m], [&] { m_value[m] = compute(); });
    return m_value[m];
}

namespace {

// `IS` rather than `=` lets two NULLs match: with no embed_sig in meta, rules whose vec_sig is
// NULL are still loaded. A NULL threshold becomes the bound 0.5.
util::Result<std::vector<SemRule>> load_semantic(sqlite3* c) {
    db::Stmt st(c,
                "SELECT id, kind, pattern, coalesce(threshold, ?1), vec FROM rules\n"
                "         WHERE mode = 'semantic' AND kind IN ('protect', 'flag') AND vec IS NOT NULL\n"
                "           AND vec_sig IS (SELECT v FROM meta WHERE k = 'embed_sig')");
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind(1, 0.5); !b) return util::err(b.message());
    std::vector<SemRule> out;
    // Lenient reads; the vector is a blob of halves.
    auto read = st.walk([&out](const db::Stmt& r) {
        SemRule rule;
        rule.id = r.as_i64(0);
        rule.kind = r.as_text(1);
        rule.pattern = r.as_text(2);
        rule.threshold = static_cast<float>(sqlite3_column_double(r.raw(), 3));
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(r.raw(), 4));
        size_t bytes = static_cast<size_t>(sqlite3_column_bytes(r.raw(), 4));
        rule.vec.reserve(bytes / 2);
        // Halves are stored low byte first: bytes 00 3C give 0x3C00, which is 1.0. An odd trailing
        // byte is ignored, and an empty blob never has its pointer read.
        for (size_t i = 0; i + 1 < bytes; i += 2)
            rule.vec.push_back(embed::half_to_float(static_cast<uint16_t>(blob[i] | (blob[i + 1] << 8))));
        out.push_back(std::move(rule));
    });
    if (!read) return read;
    return out;
}

}  // namespace

util::Result<Rules> Rules::load(sqlite3* c) {
    if (auto injected = util::fault::failure(util::fault::Read::rules)) return util::err(*injected);
    auto listed = list(c);
    if (!listed) return util::err(listed.message());
    std::vector<std::string> by_kind[3], own_protect;
    std::vector<std::pair<std::string, Set>> seeded;
    static const char* const KINDS[3] = {"exclude", "protect", "flag"};
    for (const auto& r : *listed) {
        // A semantic rule's pattern is a description, not a glob, so it must not reach Set::build;
        // load_semantic() picks it up instead.
        if (r.mode == "semantic") continue;
        for (int k = 0; k < 3; ++k)
            if (r.kind == KINDS[k]) by_kind[k].push_back(r.pattern);
        if (r.kind != KINDS[1] || r.builtin) continue;
        const std::string note = r.note.value_or("");
        // Each seeded rule gets a Set of its own so that a match can be traced back to its note.
        // These patterns are in by_kind[1] too, so `protect` still covers them.
        if (db::is_seeded_rule(r.kind, r.pattern, note))
            seeded.emplace_back(note, Set::build({r.pattern}));
        else
            own_protect.push_back(r.pattern);
    }
    auto sem = load_semantic(c);
    if (!sem) return util::err(sem.message());
    Rules rules;
    rules.exclude = Set::build(by_kind[0]);
    rules.protect = Set::build(by_kind[1]);
    rules.flag = Set::build(by_kind[2]);
    rules.system = Set::build(builtin_patterns());
    rules.own_protect = Set::build(own_protect);
    rules.seeded_protect = std::move(seeded);
    rules.sem = std::move(sem).value();
    return rules;
}

bool Rules::is_protected(std::string_view path) const {
    // Tested before the cache exception, so a cache folder below a system location, such as
    // "/opt/Library/Caches/x", remains protected.
    if (system.matches(path)) return true;
    // A user's protection of a folder does not reach the caches inside it.
    if (path.find(kind::APP_CACHES) != std::string_view::npos) return false;
    return protect.matches(path);
}

bool Rules::user_protects(std::string_view path) const {
    return path.find(kind::APP_CACHES) == std::string_view::npos && own_protect.matches(path);
}

const std::string* Rules::seeded_protection(std::string_view path) const {
    if (path.find(kind::APP_CACHES) != std::string_view::npos) return nullptr;
    // Sets are tried in the listing's pattern order. The returned pointer lives only as long as
    // this Rules object and its seeded_protect vector.
    for (const auto& [note, set] : seeded_protect)
        if (set.matches(path)) return &note;
    return nullptr;
}

}  // namespace rules

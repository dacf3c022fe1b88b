#include "query/rules_ops.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "db/paths.h"
#include "db/remove_paths.h"
#include "rules/rules.h"

namespace query {
namespace {

json rule_json(const rules::Rule& r) {
    return {{"id", r.id},
            {"kind", r.kind},
            {"pattern", r.pattern},
            {"note", r.note ? json(*r.note) : json(nullptr)},
            {"builtin", r.builtin},
            {"mode", r.mode},
            {"threshold", r.threshold ? json(*r.threshold) : json(nullptr)}};
}

// Takes everything the exclude rules now match out of the index. Matching folder rows go
// too (an excluded folder must not linger as an empty row with zero totals), and paths
// inside a matching folder are left to that folder's removal: whatever lies below a
// matching folder matches as well, so the result is the same, with far less work.
util::Status drop_excluded(sqlite3* c) {
    const auto loaded = rules::Rules::load(c);
    if (!loaded) return loaded.status();
    const rules::Set& exclude = loaded->exclude;
    if (exclude.empty()) return {};
    auto folders = texts(c, "SELECT path FROM folders");
    if (!folders) return folders.status();
    auto files = texts(c, "SELECT path FROM files");
    if (!files) return files.status();

    std::unordered_set<std::string> matched;
    for (auto& f : *folders)
        if (exclude.matches(f)) matched.insert(std::move(f));
    auto covered = [&](const std::string& p) {
        for (const auto& a : db::ancestors(p))
            if (matched.count(a)) return true;
        return false;
    };
    std::vector<std::string> drop;
    for (const auto& f : matched)
        if (!covered(f)) drop.push_back(f);
    std::sort(drop.begin(), drop.end());
    for (auto& f : *files)
        if (exclude.matches(f) && !covered(f)) drop.push_back(std::move(f));
    if (drop.empty()) return {};
    return db::remove_paths(c, drop);
}

}  // namespace

Outcome op_rules(sqlite3* c, const json&) {
    auto listed = rules::list(c);
    if (!listed) return util::err(listed.message());
    json arr = json::array();
    for (const auto& r : *listed) arr.push_back(rule_json(r));
    return arr;
}

Outcome op_rule_add(sqlite3* c, const json& request) {
    auto kind = s(request, "kind");
    if (!kind) return util::err("kind required");
    if (*kind != "exclude" && *kind != "protect" && *kind != "flag")
        return util::err("kind must be exclude, protect or flag");

    // Unlike other texts, an empty pattern is a pattern (it matches nothing).
    auto pit = request.find("pattern");
    if (pit == request.end() || !pit->is_string()) return util::err("pattern required");
    const auto& pattern = pit->get_ref<const std::string&>();

    std::string mode = s(request, "mode").value_or("glob");
    if (mode != "glob" && mode != "semantic") return util::err("mode must be glob or semantic");

    db::Param threshold = nullptr;
    if (mode == "glob") {
        if (!rules::glob_compiles(db::expand(pattern), rules::GlobMode::Name))
            return util::err("invalid pattern: " + pattern);
    } else {
        if (*kind == "exclude") return util::err("semantic rules can only protect or flag");
        double t = 0.5;
        if (auto it = request.find("threshold"); it != request.end() && it->is_number())
            t = it->get<double>();
        if (!std::isfinite(t)) return util::err("invalid threshold");
        threshold = std::clamp(t, 0.0, 1.0);
    }
    auto note = s(request, "note");

    // The rule and the removal of what it excludes are one write transaction.
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    db::Stmt st(c, "INSERT INTO rules(kind, pattern, note, created, mode, threshold) VALUES(?,?,?,?,?,?)");
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind_all({*kind, std::string(rules::trim_space(pattern)),
                              note ? db::Param(*note) : db::Param(nullptr), db::now(), mode, threshold});
        !b)
        return util::err(b.message());
    if (auto r = st.run(); !r) return util::err(r.message());
    int64_t id = sqlite3_last_insert_rowid(c);

    // An exclude rule whose rows could not be taken out stays stored: the reply says why they
    // are still there, and the next scan leaves them out. The removal runs under a savepoint,
    // so a failure undoes all of it and keeps the rule.
    util::Status removed;
    if (*kind == "exclude") {
        db::Savepoint removal(c, "drop_excluded");
        removed = removal.begun() ? drop_excluded(c) : removal.begun();
        if (removed) removed = removal.release();
    }
    if (auto done = tx.commit(); !done) return util::err(done.message());
    if (!removed) return util::err(removed.message());
    return json{{"id", id}};
}

Outcome op_rule_delete(sqlite3* c, const json& request) {
    auto id = n(request, "id");
    if (!id) return util::err("id required");
    db::Stmt st(c, "DELETE FROM rules WHERE id = ?");
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind(1, *id); !b) return util::err(b.message());
    if (auto r = st.run(); !r) return util::err(r.message());
    return json{{"ok", true}};
}

Outcome op_rule_test(sqlite3* c, const json& request) {
    auto path = s(request, "path");
    if (!path) return util::err("path required");
    std::string p = db::expand(*path);
    const auto loaded = rules::Rules::load(c);
    if (!loaded) return util::err(loaded.message());
    return json{{"excluded", loaded->exclude.matches(p)},
                {"flagged", loaded->flag.matches(p)},
                {"protected", loaded->is_protected(p)}};
}

Outcome op_skipped(sqlite3* c, const json& request) {
    int64_t limit = n(request, "limit").value_or(1000);
    return rows_array(c, "SELECT path, reason FROM skipped ORDER BY path LIMIT " + std::to_string(limit), {},
                      [](const db::Stmt& st) -> util::Result<json> {
                          auto path = st.text(0);
                          if (!path) return util::err(path.message());
                          auto reason = st.text_opt(1);
                          if (!reason) return util::err(reason.message());
                          return json{{"path", *path}, {"reason", *reason ? json(**reason) : json(nullptr)}};
                      });
}

}  // namespace query

/*
 * Tests paths against the stored rules, and lists, stores and previews the vectors of semantic
 * rules. A rule stays pending until it has a vector stamped with the embed_sig now held in meta;
 * storing one writes that stamp, and a changed embed_sig makes the rule pending again. The preview
 * leaves the rules alone: it scores a given vector against the indexed candidates, with a separate
 * cutoff for each class of entry.
 */
#include "query/semantic_rules.h"

#include <algorithm>
#include <memory>

#include "embed/dot.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "embed/search.h"
#include "query/records.h"
#include "rules/rules.h"

namespace query {
namespace {

// Gives a reference to a shared null rather than a temporary, so callers may hold the result as
// long as the request lives.
const json& member(const json& request, const char* key) {
    static const json none;
    if (!request.is_object()) return none;
    auto it = request.find(key);
    return it == request.end() ? none : *it;
}

}  // namespace

Outcome op_rule_test_many(sqlite3* c, const json& request) {
    auto loaded = rules::Rules::load(c);
    if (!loaded) return util::err(loaded.message());
    const rules::Rules& set = *loaded;
    std::shared_ptr<const embed::Index> idx;
    if (!set.sem.empty())
        if (auto r = embed::index(c)) idx = std::move(r).value();  // without it, no semantic protection
    json out = json::array(), system = json::array(), seeded = json::object();
    const json& paths = member(request, "paths");
    if (paths.is_array())
        for (const auto& p : paths) {
            if (!p.is_string()) continue;
            const std::string& path = p.get_ref<const std::string&>();
            if (!set.protected_with(path, idx.get())) continue;
            out.push_back(p);
            // The system test goes first, so a path lands in at most one of the two. Repeats stay
            // in the arrays, but "seeded" is an object and keeps a path once.
            if (set.protected_by_system_alone(path, idx.get()))
                system.push_back(p);
            else if (const std::string* note = set.protected_by_seed_alone(path, idx.get()))
                seeded[path] = *note;
        }
    // "system": those of them that no rule of the user's protects, only a system location;
    // "seeded": those that only a rule the index was seeded with protects, with its note.
    return json{{"protected", std::move(out)}, {"seeded", std::move(seeded)}, {"system", std::move(system)}};
}

Outcome op_rule_vec_pending(sqlite3* c, const json&) {
    // IS NOT treats NULL as a plain value, so a vector with no signature is pending once meta has
    // one; with <> the comparison would give NULL and skip the rule.
    return rows_array(
        c,
        "SELECT id, pattern FROM rules WHERE mode = 'semantic'\n"
        "               AND (vec IS NULL OR vec_sig IS NOT (SELECT v FROM meta WHERE k = 'embed_sig')) "
        "ORDER BY id",
        {}, [](const db::Stmt& r) -> util::Result<json> {
            auto id = r.i64(0);
            if (!id) return util::err(id.message());
            auto pattern = r.text(1);
            if (!pattern) return util::err(pattern.message());
            return json{{"id", *id}, {"pattern", *pattern}};
        });
}

Outcome op_rule_vec_set(sqlite3* c, const json& request) {
    auto id = n(request, "id");
    if (!id) return util::err("id required");
    std::vector<float> v = embed::vector_from(member(request, "vec"));
    if (v.empty()) return util::err("vec required");
    db::Stmt st(
        c,
        "UPDATE rules SET vec = ?, vec_sig = (SELECT v FROM meta WHERE k = 'embed_sig') WHERE id = ? AND "
        "mode = 'semantic'");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind_all({db::Blob(embed::halves_to_bytes(embed::to_halves(v))), *id}); !s)
        return util::err(s.message());
    if (auto s = st.run(); !s) return util::err(s.message());
    // An unknown id, or a rule that is not semantic, changes no row and gives false, not an error.
    // The count is of the connection's latest write, so no other write may come between.
    return json{{"ok", sqlite3_changes(c) == 1}};
}

Outcome op_rule_preview(sqlite3* c, const json& request) {
    std::vector<float> q = embed::vector_from(member(request, "vector"));
    if (q.empty()) return util::err("vector required");
    const json& given = member(request, "threshold");
    float t = std::clamp(given.is_number() ? static_cast<float>(given.get<double>()) : 0.5f, 0.0f, 1.0f);
    // The floor of 0 comes before the cast, as -1 would turn into a huge size_t.
    auto limit = static_cast<size_t>(std::max<int64_t>(n(request, "limit").value_or(20), 0));

    auto cands = cached_candidates(c);
    if (!cands) return util::err(cands.message());
    auto idx = embed::index(c);
    if (!idx) return util::err(idx.message());
    return rule_preview(c, **cands, **idx, q, t, limit);
}

Outcome rule_preview(sqlite3* c, const CandList& cands, const embed::Index& idx, std::span<const float> q,
                     float t, size_t limit) {
    // The cutoff of each class, computed at its first candidate.
    std::optional<float> cutoff[3];
    int64_t count = 0, bytes = 0;
    std::vector<std::pair<float, std::string>> kept;
    for (const auto& cand : cands) {
        const embed::Entry* e = idx.get(cand->path);
        if (!e || e->vec.size() != q.size()) continue;
        // Keeps the class within the three cutoffs: a modality of 5 shares slot 2.
        uint8_t m = std::min<uint8_t>(e->modality, 2);
        float s = embed::dot_f16(e->vec, q);
        if (!cutoff[m]) {
            embed::Background b = embed::background(idx, q, m);
            // The cutoff runs from 1 spread above the center (t = 0) to 4 spreads (t = 1). With
            // center 0.2, spread 0.04 and t = 0.5 it is 0.2 + 0.04 * 2.5 = 0.3.
            cutoff[m] = b.center + b.spread * (1 + 3 * t);
        }
        if (s >= *cutoff[m]) {
            ++count;
            bytes += cand->size;
            // The offset is added after the match is decided, so it affects the sample but not
            // count or bytes, which cover every match.
            kept.emplace_back(s + embed::modality_offset(m), cand->path);
        }
    }
    auto sample = scored_files(c, embed::top_k_scored(std::move(kept), limit));
    if (!sample) return util::err(sample.message());
    return json{{"bytes", bytes}, {"count", count}, {"sample", std::move(*sample)}};
}

}  // namespace query

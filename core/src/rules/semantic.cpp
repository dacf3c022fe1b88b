// Semantic rules matched by meaning: a rule's vector against a file's stored vector, with a
// cutoff per modality taken from how the rule's vector scores against everything stored.
#include <algorithm>

#include "embed/dot.h"
#include "embed/index.h"
#include "embed/search.h"
#include "rules/rules.h"

namespace rules {

Rules::SemMatch Rules::sem_match(std::span<const uint16_t> q, uint8_t modality,
                                 const embed::Index& index) const {
    int cls = modality <= 1 ? modality : 2;
    const SemRule* best_protect = nullptr;
    const SemRule* best_flag = nullptr;
    float protect_margin = 0, flag_margin = 0;
    for (const SemRule& r : sem) {
        // A dot product needs equal lengths, so a rule of another dimension is passed over.
        if (r.vec.size() != q.size()) continue;
        float s = embed::dot_f16(q, r.vec);
        // One spread above the typical similarity at strictness 0, four at strictness 1.
        float cutoff = r.cutoffs->get(cls, [&] {
            float t = std::clamp(r.threshold, 0.0f, 1.0f);
            embed::Background b = embed::background(index, r.vec, modality);
            // With center 0.2, spread 0.05 and t 0.5 the cutoff is 0.2 + 0.05 × 2.5 = 0.325.
            return b.center + b.spread * (1 + 3 * t);
        });
        float margin = s - cutoff;
        // Written as a negation so that a NaN margin is rejected too; a score exactly on the
        // cutoff counts as a match.
        if (!(margin >= 0)) continue;
        if (r.kind == "protect") {
            // The null test lets a first match with margin 0 in, as it would not exceed the
            // initial 0. The strict comparison keeps the earlier rule on a tie.
            if (!best_protect || margin > protect_margin) best_protect = &r, protect_margin = margin;
        } else if (!best_flag || margin > flag_margin) {
            best_flag = &r, flag_margin = margin;
        }
    }
    auto reason = [](const SemRule& r) { return "Matches \u201c" + r.pattern + "\u201d"; };
    if (best_protect) return {true, false, reason(*best_protect)};
    if (best_flag) return {false, true, reason(*best_flag)};
    return {};
}

bool Rules::sem_protects(std::string_view path, const embed::Index* index) const {
    if (!index) return false;
    const embed::Entry* e = index->get(path);
    // A path that is not indexed, or has no vector stored, counts as not protected by meaning.
    if (!e || e->vec.empty()) return false;
    return sem_match(e->vec, e->modality, *index).protect;
}

bool Rules::protected_with(std::string_view path, const embed::Index* index) const {
    return is_protected(path) || sem_protects(path, index);
}

bool Rules::protected_by_system_alone(std::string_view path, const embed::Index* index) const {
    // The semantic test comes last because it scores the stored vector against the semantic rules,
    // while the glob tests need only the path.
    return system.matches(path) && !user_protects(path) && !sem_protects(path, index);
}

const std::string* Rules::protected_by_seed_alone(std::string_view path, const embed::Index* index) const {
    if (system.matches(path) || user_protects(path)) return nullptr;
    const std::string* note = seeded_protection(path);
    // The note is looked up first, so the vector is scored only for a path that a seeded rule
    // covers.
    return note && !sem_protects(path, index) ? note : nullptr;
}

}  // namespace rules

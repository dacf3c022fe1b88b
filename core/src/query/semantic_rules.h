// The operations around semantic rules: which paths are protected (by glob or by meaning),
// the rules still waiting for a vector, storing a rule's vector, and a preview of what a
// rule would match among the clean-up candidates.
#pragma once

#include <span>

#include "embed/index.h"
#include "query/candidates_cache.h"
#include "query/query.h"

namespace query {

// {"protected": the texts of "paths" that are protected, in request order, repeats kept}.
Outcome op_rule_test_many(sqlite3* c, const json& request);
// The semantic rules without a vector for the current model signature: [{"id", "pattern"}].
Outcome op_rule_vec_pending(sqlite3* c, const json& request);
// Stores "vec" (unit length, half precision) for semantic rule "id": {"ok": one row changed}.
Outcome op_rule_vec_set(sqlite3* c, const json& request);
// {"bytes", "count", "sample"}: the candidates a rule with "vector" and "threshold" would
// match, and the best "limit" of them as file records with "score".
Outcome op_rule_preview(sqlite3* c, const json& request);

// The preview over given candidates and index: `q` a unit vector, `t` the strictness (0..1),
// `limit` the sample size. The sample's file records are read on `c`.
Outcome rule_preview(sqlite3* c, const CandList& cands, const embed::Index& idx, std::span<const float> q,
                     float t, size_t limit);

}  // namespace query

// The meaning-index operations: the embedding work list, storing and dropping vectors, the
// model signature, progress counts, the embedding scope, meaning search and clusters; and
// the cluster cache, which the clean-up listing also reads.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "meaning/clusters.h"
#include "query/query.h"

namespace query {

// meaning.cpp
Outcome op_embed_pending(sqlite3* c, const json& request);
Outcome op_embed_set(sqlite3* c, const json& request);
Outcome op_embed_drop(sqlite3* c, const json& request);
Outcome op_embed_config(sqlite3* c, const json& request);
Outcome op_embed_stats(sqlite3* c, const json& request);
Outcome op_embed_scope(sqlite3* c, const json& request);
Outcome op_embed_scope_get(sqlite3* c, const json& request);
Outcome op_embed_scope_groups(sqlite3* c, const json& request);

// meaning_search.cpp
Outcome op_embed_search(sqlite3* c, const json& request);
Outcome op_clusters(sqlite3* c, const json& request);

using ClusterList = std::vector<meaning::Cluster>;

// The clusters of the current candidates and vectors, largest first, built only when the
// generation word, the embedding epoch or the thresholds differ from the cached list's.
// Without thresholds the cached list's are used (the defaults before any list was built).
util::Result<std::shared_ptr<const ClusterList>> cached_clusters(
    sqlite3* c, const std::optional<meaning::Thresholds>& tau);

}  // namespace query

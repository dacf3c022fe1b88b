// Meaning search over the indexed files, and the cluster list with its cache.
#include <mutex>

#include "db/generation.h"
#include "embed/search.h"
#include "query/candidates_cache.h"
#include "query/meaning.h"
#include "query/records.h"

namespace query {

Outcome op_embed_search(sqlite3* c, const json& request) {
    const json none;
    auto arg = [&](const char* key) -> const json& {
        if (!request.is_object()) return none;
        auto it = request.find(key);
        return it == request.end() ? none : *it;
    };
    std::vector<float> q = embed::vector_from(arg("vector"));
    if (q.empty()) return util::err("vector required");
    auto limit = static_cast<size_t>(std::max<int64_t>(n(request, "limit").value_or(200), 0));
    std::optional<uint8_t> modality = embed::modality_from(arg("modality"));
    std::optional<std::string> prefix;
    if (auto under = s(request, "under")) {
        while (!under->empty() && under->back() == '/') under->pop_back();
        prefix = *under + "/";
    }

    // The file filter: the path of each hit, then the optional conditions in a fixed order.
    std::string where = "f.path = ?";
    std::vector<db::Param> params;
    if (!b(request, "library").value_or(false)) where += " AND f.is_package < 2";
    if (const json& kinds = arg("kinds"); kinds.is_array() && !kinds.empty()) {
        where += " AND f.kind IN (";
        for (size_t i = 0; i < kinds.size(); ++i) {
            where += i ? ",?" : "?";
            params.emplace_back(kinds[i].is_string() ? kinds[i].get<std::string>() : std::string());
        }
        where += ")";
    }
    if (auto min_size = n(request, "minSize")) {
        where += std::string(" AND ") + REAL_SIZE + " >= ?";
        params.emplace_back(*min_size);
    }
    if (b(request, "dupesOnly").value_or(false)) where += " AND f.id IN (SELECT file_id FROM dup_members)";

    auto idx = embed::index(c);
    if (!idx) return util::err(idx.message());
    std::optional<std::string_view> prefix_view;
    if (prefix) prefix_view = *prefix;
    // A search within one modality compares raw similarities; a mixed one adds the offsets. The
    // file filter reads at most the best max(limit, 20000) hits. They come in two rounds: a few
    // times the limit, which is enough unless the filter drops most of them, then all of them.
    // The first round's list is the head of the second (the order is total), so the answer is the
    // same, and in most searches each chunk of the store keeps and sorts only its best few hundred.
    const size_t most = std::max<size_t>(limit, 20000);
    const size_t first = limit >= most / 4 ? most : std::min(most, std::max<size_t>(4 * limit, 256));
    auto best = [&](size_t k) { return (*idx)->top_k(q, modality, prefix_view, modality.has_value(), k); };
    std::vector<embed::Scored> hits = best(first);

    db::Stmt st(c, std::string("SELECT ") + FILE_COLUMNS + " FROM files f WHERE " + where);
    if (!st.ok()) return util::err(st.error());
    json out = json::array();
    for (size_t h = 0; out.size() < limit; ++h) {
        if (h == first && hits.size() == first && first < most) hits = best(most);
        if (h >= hits.size()) break;
        const embed::Scored& hit = hits[h];
        st.reset();
        if (auto s = st.bind(1, hit.entry->path); !s) return util::err(s.message());
        for (size_t i = 0; i < params.size(); ++i)
            if (auto s = st.bind(static_cast<int>(i) + 2, params[i]); !s) return util::err(s.message());
        auto r = st.step();
        if (!r) return util::err(r.message());
        if (!*r) continue;
        auto file = file_json(st);
        if (!file) return util::err(file.message());
        (*file)["score"] = meaning::float_json(hit.score);
        (*file)["modality"] = hit.entry->modality;
        out.push_back(std::move(*file));
    }
    return out;
}

namespace {

// The one cached cluster list and what it was built for. Held only to read or replace the
// entry, never while clusters are built.
struct ClusterCache {
    std::mutex mutex;
    uint64_t word = 0;                        // guarded by mutex
    uint64_t epoch = 0;                       // guarded by mutex
    meaning::Thresholds tau{};                // guarded by mutex
    std::shared_ptr<const ClusterList> list;  // guarded by mutex
};

ClusterCache& cluster_cache() {
    static ClusterCache cache;
    return cache;
}

std::optional<float> float_arg(const json& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    return static_cast<float>(it->get<double>());
}

}  // namespace

util::Result<std::shared_ptr<const ClusterList>> cached_clusters(
    sqlite3* c, const std::optional<meaning::Thresholds>& given) {
    uint64_t word = db::cache_word(c).key();
    uint64_t epoch = embed::EPOCH.load();
    auto& cache = cluster_cache();
    uint64_t cached_word = 0, cached_epoch = 0;
    meaning::Thresholds cached_tau{};
    std::shared_ptr<const ClusterList> list;
    {
        std::lock_guard lock(cache.mutex);
        cached_word = cache.word;
        cached_epoch = cache.epoch;
        cached_tau = cache.tau;
        list = cache.list;
    }
    meaning::Thresholds tau = given ? *given : list ? cached_tau : meaning::DEFAULT_THRESHOLDS;
    if (list && cached_word == word && cached_epoch == epoch && cached_tau == tau) return list;

    auto cands = cached_candidates(c);
    if (!cands) return util::err(cands.message());
    auto idx = embed::index(c);
    if (!idx) return util::err(idx.message());
    auto built = std::make_shared<const ClusterList>(meaning::clusters(**cands, **idx, tau));
    std::lock_guard lock(cache.mutex);
    cache.word = word;
    cache.epoch = epoch;
    cache.tau = tau;
    cache.list = built;
    return built;
}

Outcome op_clusters(sqlite3* c, const json& request) {
    meaning::Thresholds tau = {float_arg(request, "tau").value_or(meaning::DEFAULT_THRESHOLDS[0]),
                               float_arg(request, "tauImage").value_or(meaning::DEFAULT_THRESHOLDS[1]),
                               float_arg(request, "tauAudio").value_or(meaning::DEFAULT_THRESHOLDS[2])};
    auto limit = static_cast<size_t>(std::max<int64_t>(n(request, "limit").value_or(50), 0));
    auto list = cached_clusters(c, tau);
    if (!list) return util::err(list.message());
    json out = json::array();
    for (size_t i = 0; i < (*list)->size() && i < limit; ++i) out.push_back((**list)[i].to_json());
    return out;
}

}  // namespace query

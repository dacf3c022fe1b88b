#include "embed/search.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "embed/dot.h"

namespace embed {

std::vector<float> vector_from(const nlohmann::json& v) {
    if (!v.is_array()) return {};
    std::vector<float> out;
    out.reserve(v.size());
    for (const auto& x : v) out.push_back(x.is_number() ? static_cast<float>(x.get<double>()) : 0.0f);
    float sum = 0;
    for (float f : out) sum += f * f;
    float norm = std::sqrt(sum);
    if (sum > 0 && std::isfinite(norm))
        for (float& f : out) f /= norm;
    return out;
}

std::optional<uint8_t> modality_from(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u < 3) return static_cast<uint8_t>(u);
    } else if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        if (i >= 0 && i < 3) return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

float modality_offset(uint8_t modality) {
    switch (modality) {
        case 1:
            return 0.05f;
        case 2:
            return 0.03f;
        default:
            return 0.0f;
    }
}

namespace {

// A hit packed into one integer whose ascending order is the result order: the score's
// IEEE total-order key, inverted so that higher scores come first, above the entry's position,
// so that equal scores come in index order. Every packed hit is distinct.
uint64_t pack(float score, size_t position) {
    auto ordered = static_cast<uint32_t>(total_order_key(score)) ^ 0x80000000u;
    return (static_cast<uint64_t>(~ordered) << 32) | static_cast<uint32_t>(position);
}

float unpack_score(uint64_t hit) {
    auto key = static_cast<int32_t>(~static_cast<uint32_t>(hit >> 32) ^ 0x80000000u);
    // total_order_key is its own inverse on the bit pattern.
    return std::bit_cast<float>(key ^ static_cast<int32_t>(static_cast<uint32_t>(key >> 31) >> 1));
}

}  // namespace

std::vector<Scored> Index::top_k(std::span<const float> query, std::optional<uint8_t> modality,
                                 std::optional<std::string_view> prefix, bool no_offsets, size_t k) const {
    if (k == 0) return {};
    // Entries are scored in fixed chunks, on the shared pool for a large store. Each chunk keeps
    // at most its k best (a partial selection) and sorts them; the k best of all chunks are
    // then found by searching the packed value below which exactly k hits lie.
    constexpr size_t CHUNK = 1024;
    const size_t chunks = (entries.size() + CHUNK - 1) / CHUNK;
    std::vector<std::vector<uint64_t>> found(chunks);
    auto run = [&](size_t c) {
        std::vector<uint64_t>& hits = found[c];
        size_t begin = c * CHUNK, end = std::min(entries.size(), begin + CHUNK);
        hits.reserve(end - begin);
        for (size_t i = begin; i < end; ++i) {
            const Entry& e = entries[i];
            if (e.vec.size() != query.size()) continue;
            if (modality && e.modality != *modality) continue;
            if (prefix && !std::string_view(e.path).starts_with(*prefix)) continue;
            float s = dot_f16(e.vec, query);
            if (!no_offsets) s += modality_offset(e.modality);
            hits.push_back(pack(s, i));
        }
        if (hits.size() > k) {
            std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(k), hits.end());
            hits.resize(k);
        }
        std::sort(hits.begin(), hits.end());
    };
    if (chunks >= 8) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks, 1), [&](const auto& r) {
            for (size_t c = r.begin(); c != r.end(); ++c) run(c);
        });
    } else {
        for (size_t c = 0; c < chunks; ++c) run(c);
    }

    size_t total = 0;
    for (const auto& f : found) total += f.size();
    // The k-th smallest packed hit: the least v with at least k hits <= v.
    uint64_t limit = UINT64_MAX;
    if (total > k) {
        auto at_most = [&](uint64_t v) {
            size_t n = 0;
            for (const auto& f : found)
                n += static_cast<size_t>(std::upper_bound(f.begin(), f.end(), v) - f.begin());
            return n;
        };
        uint64_t lo = 0, hi = UINT64_MAX;
        while (lo < hi) {
            uint64_t mid = lo + (hi - lo) / 2;
            if (at_most(mid) >= k)
                hi = mid;
            else
                lo = mid + 1;
        }
        limit = lo;
    }
    // The chunks' kept prefixes are sorted runs: merge them pairwise, the pairs of one round
    // on the pool.
    std::vector<uint64_t> best, spare;
    std::vector<size_t> bounds = {0};
    best.reserve(std::min(total, k));
    for (const auto& f : found) {
        auto end = std::upper_bound(f.begin(), f.end(), limit);
        if (end == f.begin()) continue;
        best.insert(best.end(), f.begin(), end);
        bounds.push_back(best.size());
    }
    spare.resize(best.size());
    while (bounds.size() > 2) {
        size_t pairs = (bounds.size() - 1) / 2;
        auto merge = [&](size_t p) {
            size_t a = bounds[2 * p], m = bounds[2 * p + 1], b = bounds[2 * p + 2];
            std::merge(
                best.begin() + static_cast<std::ptrdiff_t>(a), best.begin() + static_cast<std::ptrdiff_t>(m),
                best.begin() + static_cast<std::ptrdiff_t>(m), best.begin() + static_cast<std::ptrdiff_t>(b),
                spare.begin() + static_cast<std::ptrdiff_t>(a));
        };
        if (best.size() > 8192) {
            tbb::parallel_for(size_t{0}, pairs, merge);
        } else {
            for (size_t p = 0; p < pairs; ++p) merge(p);
        }
        std::vector<size_t> next;
        for (size_t i = 0; i < bounds.size(); i += 2) next.push_back(bounds[i]);
        if ((bounds.size() - 1) % 2) {  // an odd run out: carried over unchanged
            size_t a = bounds[bounds.size() - 2];
            std::copy(best.begin() + static_cast<std::ptrdiff_t>(a), best.end(),
                      spare.begin() + static_cast<std::ptrdiff_t>(a));
        }
        if (next.back() != best.size()) next.push_back(best.size());
        bounds = std::move(next);
        best.swap(spare);
    }
    std::vector<Scored> out;
    out.reserve(best.size());
    for (uint64_t h : best) out.push_back({unpack_score(h), &entries[static_cast<uint32_t>(h)]});
    return out;
}

namespace {

struct Estimate {
    int64_t count;
    uint64_t origin;  // Index::origin of the index it was made on
    Background value;
};

struct KeyHash {
    size_t operator()(const std::pair<uint64_t, uint8_t>& k) const {
        return static_cast<size_t>(k.first ^ (static_cast<uint64_t>(k.second) * 0x9E3779B97F4A7C15ULL));
    }
};

// The estimate cache: at most 255 entries between clearings. Held only for a lookup or an
// insert, never while scoring.
struct EstimateCache {
    std::mutex mutex;
    std::unordered_map<std::pair<uint64_t, uint8_t>, Estimate, KeyHash> map;  // guarded by mutex
};

EstimateCache& estimates() {
    static EstimateCache c;
    return c;
}

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

uint64_t query_hash(std::span<const float> q) {
    uint64_t h = mix(q.size());
    for (float f : q) h = mix(h ^ std::bit_cast<uint32_t>(f));
    return h;
}

// (center, spread) by modality (text, image, audio) and standard length (128, 256, 512, 768).
constexpr float PRIOR[3][4][2] = {
    {{0.76f, 0.028f}, {0.66f, 0.029f}, {0.64f, 0.025f}, {0.63f, 0.024f}},
    {{0.72f, 0.037f}, {0.59f, 0.025f}, {0.57f, 0.024f}, {0.56f, 0.026f}},
    {{0.74f, 0.046f}, {0.63f, 0.041f}, {0.60f, 0.034f}, {0.59f, 0.031f}},
};

Background prior(uint8_t modality, size_t length) {
    constexpr size_t STANDARD[4] = {128, 256, 512, 768};
    size_t col = 0;
    for (size_t i = 1; i < 4; ++i) {
        auto d = [&](size_t s) { return s > length ? s - length : length - s; };
        if (d(STANDARD[i]) < d(STANDARD[col])) col = i;  // strict: a tie keeps the shorter
    }
    size_t row = std::min<size_t>(modality, 2);
    return {PRIOR[row][col][0], PRIOR[row][col][1]};
}

}  // namespace

Background background_of(std::vector<float> scores, uint8_t modality, size_t length) {
    Background p = prior(modality, length);
    std::erase_if(scores, [](float s) { return !std::isfinite(s); });
    if (scores.empty()) return p;
    std::sort(scores.begin(), scores.end());
    size_t n = scores.size();
    auto percentile = [&](float q) {
        float x = static_cast<float>(n - 1) * q;
        auto i = static_cast<size_t>(std::floor(x));
        auto j = static_cast<size_t>(std::ceil(x));
        return scores[i] + (x - static_cast<float>(i)) * (scores[j] - scores[i]);
    };
    float p05 = percentile(0.05f);
    float p25 = percentile(0.25f);
    float sigma = (p25 - p05) / 0.971f;
    float mu = p25 + 0.674f * sigma;
    float u = static_cast<float>(n) / (static_cast<float>(n) + 32.0f);
    float center = std::fmax(mu, (1 - u) * p.center + u * mu);
    float spread = std::sqrt((1 - u) * p.spread * p.spread + u * sigma * sigma);
    return {center, spread};
}

Background background(const Index& index, std::span<const float> query, uint8_t modality) {
    int64_t count = index.count(modality, query.size());
    std::pair<uint64_t, uint8_t> key{query_hash(query), modality};
    auto& cache = estimates();
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.map.find(key);
        if (it != cache.map.end()) {
            int64_t c = it->second.count;
            if (it->second.origin == index.origin &&
                (c == count || (c >= 1000 && 50 * std::abs(c - count) <= c)))
                return it->second.value;
        }
    }
    // Entries that do not take part score NaN, which the estimate ignores like any other
    // non-finite score.
    const auto& entries = index.entries;
    std::vector<float> scores(entries.size(), std::numeric_limits<float>::quiet_NaN());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size(), 1024), [&](const auto& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const Entry& e = entries[i];
            if (e.modality == modality && e.vec.size() == query.size()) scores[i] = dot_f16(e.vec, query);
        }
    });
    Background b = background_of(std::move(scores), modality, query.size());
    std::lock_guard lock(cache.mutex);
    if (cache.map.size() >= 256) cache.map.clear();
    cache.map[key] = {count, index.origin, b};
    return b;
}

void clear_background() {
    auto& cache = estimates();
    std::lock_guard lock(cache.mutex);
    cache.map.clear();
}

}  // namespace embed

// Meaning search over the embedding store: query vectors and modalities read from requests,
// k-best selection, and the estimate of how a query scores against everything stored, from
// which semantic rules take their cutoffs.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "embed/index.h"

namespace embed {

// A JSON array as floats (integers and reals converted, anything else 0), scaled to unit
// length when the sum of squares is above 0 and its root finite (else left as it is); an
// empty list for anything but an array.
std::vector<float> vector_from(const nlohmann::json& v);

// The modality when `v` is an integer 0, 1 or 2; nothing otherwise (reals, texts, ...).
std::optional<uint8_t> modality_from(const nlohmann::json& v);

// Added to a score when a search spans every modality: text 0, image 0.05, audio 0.03.
float modality_offset(uint8_t modality);

// A key whose signed order is the IEEE total order of floats (-NaN < -inf < ... < -0 < +0 <
// ... < +inf < +NaN).
inline int32_t total_order_key(float f) {
    auto k = std::bit_cast<int32_t>(f);
    return k ^ static_cast<int32_t>(static_cast<uint32_t>(k >> 31) >> 1);
}

// The k best (score, payload) pairs, highest score first in the IEEE total order. A partial
// selection drops the rest first when there are more than k; equal scores then come in no
// particular order, else in list order.
template <class Payload>
std::vector<std::pair<float, Payload>> top_k_scored(std::vector<std::pair<float, Payload>> list, size_t k) {
    auto higher = [](const auto& a, const auto& b) {
        return total_order_key(a.first) > total_order_key(b.first);
    };
    if (list.size() > k) {
        std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end(), higher);
        list.resize(k);
    }
    std::stable_sort(list.begin(), list.end(), higher);
    return list;
}

// Where a query's similarities to the stored vectors of one modality lie: `center`, the
// typical similarity, and `spread`, how far they scatter.
struct Background {
    float center = 0;
    float spread = 0;
};

// The estimate for `query` against the entries of `modality` whose vectors have the query's
// length. Cached by (query, modality) while that number of entries is unchanged, or from
// 1000 entries on changed by at most 2 %, on the same load of the table or its patches (a load
// after another process changed the vectors may hold as many others).
Background background(const Index& index, std::span<const float> query, uint8_t modality);

// The estimate from a list of scores: percentiles 5 and 25 read as a normal distribution,
// blended with a prior for the modality and the standard length nearest to `length` by
// n / (n + 32). Non-finite scores are ignored; no score left gives the prior.
Background background_of(std::vector<float> scores, uint8_t modality, size_t length);

// Empties the estimate cache (an index reset makes every estimate stale).
void clear_background();

}  // namespace embed

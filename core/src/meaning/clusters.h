// Groups of clean-up candidates whose stored vectors are nearly the same, each with a folder
// prefix and a few words that recur in its file names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "decide/cand.h"
#include "embed/index.h"

namespace meaning {

struct Cluster {
    std::string id;                    // 16 lower-case hex digits: FNV-1a 64 of the leader's path
    std::string medoid;                // the member nearest the centroid
    std::string prefix;                // deepest folder holding every member; "" when only the root is shared
    std::vector<std::string> tokens;   // up to 5 words recurring in the members' names
    std::vector<float> centroid;       // unit mean direction of the members' vectors
    std::vector<std::string> members;  // the leader first, then in joining order
    int64_t bytes = 0;                 // what trashing the members frees (Cand::frees) summed
    int64_t trash = 0;                 // members with verdict "trash"
    int64_t review = 0;                // members with verdict "review"
    uint8_t modality = 0;

    // {"bytes", "centroid", "count", "id", "medoid", "modality", "prefix", "review",
    //  "sample" (the first 5 members), "tokens", "trash"}.
    nlohmann::json to_json() const;
};

// Similarity thresholds for text, image and audio vectors.
using Thresholds = std::array<float, 3>;
inline constexpr Thresholds DEFAULT_THRESHOLDS = {0.87f, 0.82f, 0.88f};

// The clusters of at least 3 members among the candidates that are neither kept nor copies
// and have a stored vector (the 20,000 largest at most), largest in bytes first. Per
// modality, each item joins the first leader it is at least tau-similar to (tau + 0.05 for
// vectors shorter than 256) or, while there are fewer than 2000, becomes a leader.
std::vector<Cluster> clusters(const std::vector<std::shared_ptr<const decide::Cand>>& candidates,
                              const embed::Index& index, const Thresholds& tau);

// The folder prefix and the recurring name words of a list of member paths.
std::string common_prefix(const std::vector<std::string>& paths);
std::vector<std::string> name_tokens(const std::vector<std::string>& paths);

// A float as a JSON number written with its own shortest digits (0.6f as 0.6); null when
// not finite.
nlohmann::json float_json(float f);

}  // namespace meaning

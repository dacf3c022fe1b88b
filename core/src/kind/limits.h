// The sizes, ages and folder fragments that decide what the clean-up lists, named once for
// the candidate query, the scoring and the rules.
#pragma once

#include <cstdint>
#include <string_view>

namespace kind {

// Files smaller than this are never clean-up candidates.
inline constexpr int64_t MIN_CANDIDATE_BYTES = 102400;
// An old file of at least this size is a candidate.
inline constexpr int64_t OLD_CANDIDATE_BYTES = 1048576;
// A file of at least this size is a candidate even when recent, and lands in the pile "large".
inline constexpr int64_t LARGE_BYTES = 52428800;
// A file this large gets the reason "Large: ...".
inline constexpr int64_t HUGE_BYTES = int64_t{1} << 30;
// Idle for at least this many days counts as old.
inline constexpr double OLD_DAYS = 180;
// The fragment of an application cache folder; caches below it are rebuilt automatically, and
// user protect rules never reach them.
inline constexpr std::string_view APP_CACHES = "/Library/Caches/";

}  // namespace kind

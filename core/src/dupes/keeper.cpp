/*
 * Ranks the copies of a duplicate group by tuples compared left to right, false before true, so a
 * later element counts only when all earlier ones tie.
 */
#include "dupes/keeper.h"

#include <cmath>
#include <limits>

#include "kind/kind.h"

namespace dupes {

std::tuple<bool, int64_t, size_t> keeper_rank(std::string_view path, double created) {
    // Matched case-sensitively anywhere in the path, so a folder "/a copy/" penalises every file
    // beneath it.
    static constexpr std::string_view PENALISED[] = {"/Downloads/", "/Desktop/", "/tmp/", "/Caches/",
                                                     " copy",       "(1)",       "(2)"};
    bool penalty = kind::regenerable_dir(path).has_value();
    for (auto p : PENALISED) penalty = penalty || path.find(p) != std::string_view::npos;

    int64_t secs;
    // Casting NaN or an out-of-range double to int64_t is undefined, so those go first; 2^63
    // itself no longer fits, hence >=.
    if (std::isnan(created))
        secs = 0;
    else if (created >= 9223372036854775808.0)
        secs = std::numeric_limits<int64_t>::max();
    else if (created <= -9223372036854775808.0)
        secs = std::numeric_limits<int64_t>::min();
    else
        secs = static_cast<int64_t>(created);  // truncates toward zero
    return {penalty, secs, path.size()};
}

size_t keeper_of(const std::vector<Cand>& cands, const std::vector<size_t>& members) {
    auto key = [&](size_t m) {
        const Cand& c = cands[members[m]];
        // App ownership outweighs the whole rank: (false, true, 200, 30) beats (true, false, 100,
        // 10).
        return std::tuple_cat(std::make_tuple(c.app_owned.has_value()), keeper_rank(c.path, c.created));
    };
    size_t best = 0;
    auto best_key = key(0);
    for (size_t m = 1; m < members.size(); ++m) {
        auto k = key(m);
        if (k < best_key) {  // strictly smaller: on a tie the earlier member stays
            best = m;
            best_key = k;
        }
    }
    return best;
}

}  // namespace dupes

// Keeping the cached candidate list current after the four writes that change only a few
// candidates, instead of rebuilding it: new decision-model answers ("ilvo_set"), photo notes
// ("vision_set"), embeddings that meaning rules match ("embed_set") and files moved to the
// Trash ("trash_record").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "db/generation.h"
#include "decide/cand.h"
#include "query/query.h"

namespace query {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// True when operation `op` is followed by a patch of the cached candidate list.
bool patches_candidates(std::string_view op);

// Runs after `op` succeeded on `c` and its counter was advanced; `before` is the cache word
// read on `c` before the operation ran. Only a cached list built for that word, with no
// commit of another connection noticed since, is patched: the named candidates are changed,
// scored again and put back in candidate order, and the cache is stamped with the current
// word so the list stays in use. Otherwise the cache is left alone. For "ilvo_set", "vision_set" and
// "embed_set" the result object gains "rows", one {"was": old verdict, "row": candidate record} per patched
// candidate (empty when none); the result of "trash_record" is left as it is.
void patch_candidates(sqlite3* c, std::string_view op, const json& request, const db::Word& before,
                      json& result);

// True when `set` holds `path` itself or one of its ancestor folders: each leading part that
// ends just before a "/" other than the first byte (so never "" or "/" alone).
bool under_any(std::string_view path, const PathSet& set);

// The photo notes of one "vision_set" item: "faces" an integer (else 0), "utility" a Boolean
// (else false), "aesthetic" and "memory" numbers (else none), "tag" a text (else none), and
// the text members of the array "labels" in order.
decide::Visual visual_from(const json& item);

}  // namespace query

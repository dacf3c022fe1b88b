// The embedding scope: which file extensions the meaning index embeds, kept in `meta` under
// "embed_scope_mode" and "embed_scope_exts".
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace embed {

enum class ScopeMode { Only, Except };

struct Scope {
    std::vector<std::string> exts;  // normalised: lower case, no dot, no repeats, first-seen order
    ScopeMode mode = ScopeMode::Only;

    // With Only, the path's extension is listed; with Except, it is not (so a file without an
    // extension is in an Except scope and never in an Only scope). The extension is the text
    // after the last "." of the last component (trailing "/" ignored), not a leading dot's.
    bool contains(std::string_view path) const;
};

// The 120 extensions in scope when neither meta key exists.
const std::vector<std::string>& default_exts();

// "only" or "except"; any other text fails with the message the reply carries.
util::Result<ScopeMode> parse_mode(std::string_view text);
const char* mode_name(ScopeMode mode);

// Each text trimmed of white space, of every leading ".", trimmed again and lower-cased; empty
// results and repeats dropped; first-seen order kept.
std::vector<std::string> normalize_exts(const std::vector<std::string>& texts);

// The stored scope: "only" with default_exts() when neither key exists; a missing list is
// empty; a list that is not a JSON array of texts is read as comma-separated.
util::Result<Scope> scope(sqlite3* c);

// Stores `next` (already normalised) and deletes the stored vectors of files now outside it,
// returning how many; 0 with nothing written when the scope is unchanged. Resets the
// in-memory index after a change. On failure nothing changes.
util::Result<int64_t> set_scope(sqlite3* c, const Scope& next);

}  // namespace embed

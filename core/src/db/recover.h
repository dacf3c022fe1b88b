// Recovering an index that SQLite reports damaged. The damaged file is kept beside the index
// under a dated name, and a new index takes its place with every row that can still be read of
// what a scan cannot rebuild: the Trash and shrink history first (the user's way back), then
// the rules, the settings in `meta` and the analysis caches. The scan's own tables (scans,
// files, folders, duplicates, skipped) are left for the next scan to rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace db {

// Whether an error text is SQLite's report of a damaged file: "database disk image is
// malformed", "malformed database schema (...)" or "file is not a database".
bool is_damage(std::string_view error);

// Whether the index at `path` is damaged: a file too short for a database's header (1 to 15
// bytes, or an SQLite header cut short); a file whose header is zeros (a lost first page), or
// bytes that are no header while a later page holds rows of an index's tables; or an SQLite
// file that no other program marked as its own, that cannot be read as a database or whose
// quick check finds a fault. Any other file (empty, or another program's) is not a damaged
// index and never counts. Reads the whole file; changes nothing in it.
bool confirm_damage(const std::string& path);

struct Recovery {
    std::string kept;  // the path the damaged file (and its write-ahead log) was given
    // The rows the new index holds of each table copied, in the order they were copied.
    std::vector<std::pair<std::string, int64_t>> rows;
    std::vector<std::string> incomplete;  // tables that could not be read to the end
};

// Makes the new index beside `path` from what the damaged one still holds, then renames the
// damaged file (with its log) to "<path>.damaged-<local date>-<time>" and the new one to
// `path`, where db::open then brings it up to date. No connection to `path` may be open: the
// caller closes its own and keeps scans out. A failure leaves `path` as it was.
util::Result<Recovery> recover(const std::string& path);

// The last recovery this process made, with its serial number (1 for the first); nothing
// before the first. Safe from any thread.
std::optional<std::pair<uint64_t, Recovery>> last_recovery();

}  // namespace db

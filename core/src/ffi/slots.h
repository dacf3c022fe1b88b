// The library's connection slots: the write connection, the read connection and the
// path of the open index. Each slot has its own mutex; two slot locks are never held
// at once. A slot is filled by cv_open and lives until the process ends.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "db/use_lock.h"

namespace ffi {

struct ConnSlot {
    std::mutex mutex;
    db::Conn conn;  // guarded by mutex; empty until cv_open succeeds
    // The index the connection was opened on: its path, and the file that was there then.
    std::string file;              // guarded by mutex
    std::optional<db::FileId> id;  // guarded by mutex
    // Why the index is served read-only, when it is: what a request that writes answers.
    std::optional<std::string> read_only;  // guarded by mutex
    ~ConnSlot();                           // closes the connection as retire() does
};

// Closes `conn`, opened on the file `id` at `file`. When another file has taken that path since
// (a recovery set the damaged one aside), SQLite is kept from folding the log into the old file
// and then removing the log and its shared-memory index by name: those names are the new
// index's now.
void retire(db::Conn conn, const std::string& file, const std::optional<db::FileId>& id);

ConnSlot& write_db();
ConnSlot& read_db();

// The path given to the last successful cv_open, if any (copied under its lock).
std::optional<std::string> db_path();

// Writes a reply as compact JSON (keys in byte order, non-finite numbers as null) into a
// new malloc'd NUL-terminated buffer that the caller frees with cv_free.
char* out(const nlohmann::json& value);

}  // namespace ffi

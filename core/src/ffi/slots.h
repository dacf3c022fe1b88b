// The library's connection slots: the write connection, the read connection and the
// path of the open index. Each slot has its own mutex; two slot locks are never held
// at once. A slot is filled by cv_open and lives until the process ends.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace ffi {

struct ConnSlot {
    std::mutex mutex;
    db::Conn conn;  // guarded by mutex; empty until cv_open succeeds
};

ConnSlot& write_db();
ConnSlot& read_db();

// The path given to the last successful cv_open, if any (copied under its lock).
std::optional<std::string> db_path();

// Writes a reply as compact JSON (keys in byte order, non-finite numbers as null) into a
// new malloc'd NUL-terminated buffer that the caller frees with cv_free.
char* out(const nlohmann::json& value);

}  // namespace ffi

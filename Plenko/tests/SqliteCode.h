// A result code of SQLite as a test compares it: a failed assertion prints the code with its
// meaning ("14 (unable to open database file)"), not the bare number.
#pragma once

#include <sqlite3.h>

#include <ostream>

struct SqliteCode {
    int rc = SQLITE_OK;
    bool operator==(const SqliteCode&) const = default;
};

inline void PrintTo(const SqliteCode& code, std::ostream* os) {
    *os << code.rc << " (" << sqlite3_errstr(code.rc) << ')';
}

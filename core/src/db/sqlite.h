// Thin RAII layer over SQLite: a connection, a prepared statement with bound
// parameters and typed column reads, and a transaction guard.
//
// Column reads are strict: an integer column must hold an integer, a text column a
// text. A mismatch is an error whose text names the column, so a row mapper can fail
// the whole operation instead of inventing a value.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace db {

struct ConnCloser {
    void operator()(sqlite3* c) const { sqlite3_close_v2(c); }
};

// An open connection; closing it rolls back any transaction it still has open.
using Conn = std::unique_ptr<sqlite3, ConnCloser>;

using Blob = std::vector<unsigned char>;
// One bound parameter: null, integer, float, text or blob.
using Param = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

// The connection's last error message, as SQLite words it.
std::string errmsg(sqlite3* c);

// Runs one or more statements without results (sqlite3_exec).
util::Status exec(sqlite3* c, const std::string& sql);

class Stmt {
public:
    // Prepares `sql` on `c`; check ok() before use. `c` must outlive the statement.
    Stmt(sqlite3* c, std::string_view sql);
    Stmt(Stmt&&) noexcept;
    Stmt& operator=(Stmt&&) noexcept;
    ~Stmt();

    bool ok() const { return m_stmt != nullptr; }
    const std::string& error() const { return m_error; }
    util::Status status() const { return ok() ? util::Status() : util::Status::fail(m_error); }

    util::Status bind(int index, const Param& p);  // 1-based
    util::Status bind_all(const std::vector<Param>& params);

    // Steps once: true for a row, false when done; an error otherwise.
    util::Result<bool> step();
    // Steps to the end, ignoring rows (for statements that write).
    util::Status run();
    void reset();

    int column_count() const;
    int type(int col) const;
    bool is_null(int col) const { return type(col) == SQLITE_NULL; }

    util::Result<int64_t> i64(int col) const;
    util::Result<std::optional<int64_t>> i64_opt(int col) const;
    util::Result<double> f64(int col) const;
    util::Result<std::optional<double>> f64_opt(int col) const;
    util::Result<std::string> text(int col) const;
    util::Result<std::optional<std::string>> text_opt(int col) const;
    // Lenient reads for probes: any non-NULL value converted by SQLite.
    std::string as_text(int col) const;
    int64_t as_i64(int col) const;

    sqlite3_stmt* raw() const { return m_stmt; }

private:
    util::Error type_error(int col, const char* want) const;
    sqlite3* m_conn = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    std::string m_error;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded, so a
// failure or an exception unwinding through the holder never leaves a transaction open.
class Tx {
public:
    explicit Tx(sqlite3* c, const char* begin = "BEGIN");
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    ~Tx();

    const util::Status& begun() const { return m_begun; }
    util::Status commit();

private:
    sqlite3* m_conn;
    util::Status m_begun;
    bool m_open = false;
};

// Runs a batch inside its own transaction guard: the batch itself holds no BEGIN/COMMIT.
util::Status exec_in_tx(sqlite3* c, const std::string& sql);

}  // namespace db

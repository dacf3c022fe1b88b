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
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace db {

// Drops what the cache keys noted about connection `c` (db/generation.h).
void forget_connection(sqlite3* c);

// Forgets the file connection `c` has open (db/own_files.h).
void forget_file_of(sqlite3* c);

// Ties every write transaction of connection `c` to its file: each one that commits rewrites the
// file's first page (its application id, set again to `application_id`, and, when `index_id` is
// not 0, its user version to that id), so that every committed transaction of the file's
// write-ahead log holds a frame of the header, and of the index's id (db::check_log tells a log
// written for another file by it), whatever another program wrote into the header before. For
// connections to an index only; statements that write outside a transaction run in one of their
// own for it. Each commit and checkpoint of a tied connection is noted (db::note_log_base).
void tie_to_header(sqlite3* c, int32_t application_id, int32_t index_id = 0);

// Forgets a tie of `c` (when it is closed).
void untie(sqlite3* c);

struct ConnCloser {
    void operator()(sqlite3* c) const {
        forget_connection(c);
        forget_file_of(c);
        untie(c);
        sqlite3_close_v2(c);
    }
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

    // One column read strictly as T: int64_t, double, std::string, bool (an integer, true
    // unless 0), or std::optional of one of them (NULL reads as nothing).
    template <class T>
    util::Result<T> get(int col) const;

    // The current row's columns first, first + 1, ... read as T...; the first column of the
    // wrong type is the error.
    template <class... T>
    util::Result<std::tuple<T...>> row(int first = 0) const {
        return read_row<T...>(first, std::index_sequence_for<T...>{});
    }

    // Steps through the remaining rows and calls fn(const Stmt&) at each, for rows read
    // column by column (lenient reads, blobs, columns read only on some rows). fn returns
    // void or a Status, whose failure ends the walk; the first failure (step or fn) is the
    // result.
    template <class F>
    util::Status walk(F&& fn) {
        for (;;) {
            auto more = step();
            if (!more) return more.status();
            if (!*more) return {};
            if constexpr (std::is_void_v<std::invoke_result_t<F&, const Stmt&>>) {
                fn(std::as_const(*this));
            } else {
                if (util::Status s = fn(std::as_const(*this)); !s) return s;
            }
        }
    }

    // Steps through the remaining rows and calls fn(T...) with each row's columns 0, 1, ...;
    // fn returns void or a Status, whose failure ends the walk. The first failure (step,
    // column type or fn) is the result.
    template <class... T, class F>
    util::Status for_each_row(F&& fn) {
        return walk([&fn](const Stmt& st) -> util::Status {
            auto r = st.row<T...>();
            if (!r) return r.status();
            if constexpr (std::is_void_v<decltype(std::apply(fn, std::move(r).value()))>) {
                std::apply(fn, std::move(r).value());
                return {};
            } else {
                return std::apply(fn, std::move(r).value());
            }
        });
    }

    // Steps once and tells whether a row came: the answer of an existence probe.
    util::Result<bool> any() { return step(); }

    sqlite3_stmt* raw() const { return m_stmt; }

  private:
    template <class... T, size_t... I>
    util::Result<std::tuple<T...>> read_row(int first, std::index_sequence<I...>) const {
        std::tuple<util::Result<T>...> cols{get<T>(first + static_cast<int>(I))...};
        // The first column that failed, if any.
        const std::string* bad = nullptr;
        ((bad = (bad || std::get<I>(cols).ok()) ? bad : &std::get<I>(cols).message()), ...);
        if (bad) return util::err(*bad);
        return std::tuple<T...>{std::move(std::get<I>(cols)).value()...};
    }
    util::Error type_error(int col, const char* want) const;
    // Ends the transaction the statement was run in (see tie_to_header), once it has stopped.
    util::Status end_own_transaction(util::Status ran);
    sqlite3* m_conn = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    std::string m_error;
    bool m_own_tx = false;  // the statement runs in a transaction of its own, still open
};

template <>
inline util::Result<int64_t> Stmt::get<int64_t>(int col) const {
    return i64(col);
}
template <>
inline util::Result<double> Stmt::get<double>(int col) const {
    return f64(col);
}
template <>
inline util::Result<std::string> Stmt::get<std::string>(int col) const {
    return text(col);
}
template <>
inline util::Result<bool> Stmt::get<bool>(int col) const {
    auto v = i64(col);
    if (!v) return util::err(v.message());
    return *v != 0;
}
template <>
inline util::Result<std::optional<int64_t>> Stmt::get<std::optional<int64_t>>(int col) const {
    return i64_opt(col);
}
template <>
inline util::Result<std::optional<double>> Stmt::get<std::optional<double>>(int col) const {
    return f64_opt(col);
}
template <>
inline util::Result<std::optional<std::string>> Stmt::get<std::optional<std::string>>(int col) const {
    return text_opt(col);
}
template <>
inline util::Result<std::optional<bool>> Stmt::get<std::optional<bool>>(int col) const {
    auto v = i64_opt(col);
    if (!v) return util::err(v.message());
    if (!*v) return std::optional<bool>();
    return std::optional<bool>(**v != 0);
}

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded, so a
// failure or an exception unwinding through the holder never leaves a transaction open.
// A transaction writes unless it says otherwise ("BEGIN DEFERRED" for reads): it takes the
// write lock at its start, where the busy timeout waits for another writer. A deferred one
// that first reads and then writes fails at once with "database is locked" when another
// connection wrote in between, since waiting could never help it.
class Tx {
  public:
    explicit Tx(sqlite3* c, const char* begin = "BEGIN IMMEDIATE");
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

// A savepoint inside the caller's transaction: release() keeps what ran since it was set,
// and destruction without a release undoes just that, leaving the transaction open.
// `name` is a fixed identifier of the code, never outside text.
class Savepoint {
  public:
    Savepoint(sqlite3* c, const char* name);
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();

    const util::Status& begun() const { return m_begun; }
    util::Status release();

  private:
    sqlite3* m_conn;
    std::string m_name;
    util::Status m_begun;
    bool m_open = false;
};

// True when `sql`, with `params` bound by position, yields a row: the answer of an
// existence probe. A failure to prepare, bind or step is the error, never a "no".
util::Result<bool> exists(sqlite3* c, std::string_view sql, const std::vector<Param>& params = {});

// Runs a batch inside its own transaction guard: the batch itself holds no BEGIN/COMMIT.
util::Status exec_in_tx(sqlite3* c, const std::string& sql);

}  // namespace db

#include "db/sqlite.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "db/log_base.h"

namespace db {

namespace {

// The statement that rewrites the header, of each tied connection. Never destroyed: a thread
// that runs while the process exits (a scan) may still close connections.
struct Ties {
    std::mutex mutex;
    std::unordered_map<sqlite3*, std::string> of;  // guarded by mutex
};
Ties& ties() {
    static Ties* const t = new Ties;
    return *t;
}

std::optional<std::string> tie_of(sqlite3* c) {
    Ties& t = ties();
    std::lock_guard lock(t.mutex);
    const auto it = t.of.find(c);
    if (it == t.of.end()) return std::nullopt;
    return it->second;
}

// Whether the first word of `sql` (past spaces and comments) is `word`, in any case.
bool starts_with_word(const char* sql, const char* word) {
    const char* p = sql ? sql : "";
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
        } else {
            break;
        }
    }
    const size_t n = std::strlen(word);
    return sqlite3_strnicmp(p, word, static_cast<int>(n)) == 0 &&
           !std::isalnum(static_cast<unsigned char>(p[n])) && p[n] != '_';
}

// What running a statement of a tied connection takes besides it.
enum class Around {
    Nothing,
    OwnTransaction,  // a statement that writes outside a transaction: one of its own
    HeaderFirst,     // the end of a transaction that writes: the header rewritten before it
};

Around around(sqlite3* c, sqlite3_stmt* st) {
    if (sqlite3_stmt_busy(st)) return Around::Nothing;
    const char* sql = sqlite3_sql(st);
    auto first_word_is = [sql](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [sql](const char* w) { return starts_with_word(sql, w); });
    };
    if (!sqlite3_get_autocommit(c)) {
        if (sqlite3_txn_state(c, "main") != SQLITE_TXN_WRITE || !first_word_is({"COMMIT", "END", "RELEASE"}))
            return Around::Nothing;
        return tie_of(c) ? Around::HeaderFirst : Around::Nothing;
    }
    // A pragma that writes rewrites the header itself, or writes no page of the log; VACUUM
    // rewrites every page. Neither may run inside a transaction, nor do those that begin one.
    if (sqlite3_stmt_readonly(st) ||
        first_word_is({"PRAGMA", "VACUUM", "BEGIN", "SAVEPOINT", "ATTACH", "DETACH"}))
        return Around::Nothing;
    return tie_of(c) ? Around::OwnTransaction : Around::Nothing;
}

// Whether `st` is a checkpoint of a tied connection's log.
bool checkpoints(sqlite3* c, sqlite3_stmt* st) {
    const char* sql = sqlite3_sql(st);
    return starts_with_word(sql, "PRAGMA") && sql && ::strcasestr(sql, "wal_checkpoint") && tie_of(c);
}

// Rewrites the header of a tied connection inside its transaction, when that writes the file.
void rewrite_header(sqlite3* c) {
    if (sqlite3_txn_state(c, "main") != SQLITE_TXN_WRITE) return;
    if (auto tie = tie_of(c)) (void)sqlite3_exec(c, tie->c_str(), nullptr, nullptr, nullptr);
}

// Commits the transaction a statement was run in, its header rewritten; or, when the statement
// failed (`ran`), rolls it back and keeps the statement's error.
util::Status end_transaction(sqlite3* c, util::Status ran) {
    if (sqlite3_get_autocommit(c)) return ran;  // SQLite rolled it back on the error
    if (ran) {
        rewrite_header(c);
        if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
            note_log_base(c);
            return ran;
        }
        ran = util::Status::fail(errmsg(c));
    }
    (void)sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return ran;
}

// Steps `st` once, as the tie of its connection asks: in a transaction of its own that the step
// began (`own`, ended by end_transaction once the statement stops), or after the header is
// rewritten. The step's result code; SQLITE_ERROR with `own` false when the transaction could not begin.
int step_tied(sqlite3* c, sqlite3_stmt* st, bool& own) {
    bool commits = false;
    if (!own) switch (around(c, st)) {
            case Around::Nothing:
                break;
            case Around::HeaderFirst:
                rewrite_header(c);
                commits = true;
                break;
            case Around::OwnTransaction:
                if (sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return SQLITE_ERROR;
                own = true;
                break;
        }
    const int rc = sqlite3_step(st);
    // The file a tied connection's log is written on, after each commit and checkpoint of it.
    if ((commits && rc == SQLITE_DONE && sqlite3_get_autocommit(c)) ||
        (rc != SQLITE_ERROR && checkpoints(c, st)))
        note_log_base(c);
    return rc;
}

}  // namespace

void tie_to_header(sqlite3* c, int32_t application_id, int32_t index_id) {
    std::string sql = "PRAGMA main.application_id = " + std::to_string(application_id);
    if (index_id != 0) sql += "; PRAGMA main.user_version = " + std::to_string(index_id);
    Ties& t = ties();
    std::lock_guard lock(t.mutex);
    t.of[c] = std::move(sql);
}

void untie(sqlite3* c) {
    Ties& t = ties();
    std::lock_guard lock(t.mutex);
    t.of.erase(c);
}

std::string errmsg(sqlite3* c) {
    const char* m = c ? sqlite3_errmsg(c) : nullptr;
    return m ? m : "out of memory";
}

util::Status exec(sqlite3* c, const std::string& sql) {
    // Statement by statement, as sqlite3_exec runs them, each as the connection's tie asks.
    const char* at = sql.c_str();
    while (*at) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(c, at, -1, &st, &tail) != SQLITE_OK) {
            std::string text = errmsg(c);
            sqlite3_finalize(st);
            return util::Status::fail(text);
        }
        at = tail ? tail : "";
        if (!st) continue;  // spaces or a comment
        bool own = false;
        int rc;
        while ((rc = step_tied(c, st, own)) == SQLITE_ROW) {
        }
        util::Status ran = rc == SQLITE_DONE ? util::Status() : util::Status::fail(errmsg(c));
        sqlite3_finalize(st);
        if (own) ran = end_transaction(c, std::move(ran));
        if (!ran) return ran;
    }
    return {};
}

Stmt::Stmt(sqlite3* c, std::string_view sql) : m_conn(c) {
    if (sqlite3_prepare_v2(c, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        m_error = errmsg(c);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    } else if (!m_stmt) {
        m_error = "empty statement";
    }
}

Stmt::Stmt(Stmt&& o) noexcept
    : m_conn(o.m_conn), m_stmt(o.m_stmt), m_error(std::move(o.m_error)), m_own_tx(o.m_own_tx) {
    o.m_stmt = nullptr;
    o.m_own_tx = false;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(m_stmt);
        if (m_own_tx) (void)end_own_transaction({});
        m_conn = o.m_conn;
        m_stmt = o.m_stmt;
        m_error = std::move(o.m_error);
        m_own_tx = o.m_own_tx;
        o.m_stmt = nullptr;
        o.m_own_tx = false;
    }
    return *this;
}

Stmt::~Stmt() {
    sqlite3_finalize(m_stmt);
    if (m_own_tx) (void)end_own_transaction({});
}

util::Status Stmt::end_own_transaction(util::Status ran) {
    m_own_tx = false;
    return end_transaction(m_conn, std::move(ran));
}

util::Status Stmt::bind(int i, const Param& p) {
    int rc = SQLITE_OK;
    switch (p.index()) {
        case 0:
            rc = sqlite3_bind_null(m_stmt, i);
            break;
        case 1:
            rc = sqlite3_bind_int64(m_stmt, i, std::get<1>(p));
            break;
        case 2:
            rc = sqlite3_bind_double(m_stmt, i, std::get<2>(p));
            break;
        case 3: {
            const auto& s = std::get<3>(p);
            rc = sqlite3_bind_text64(m_stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case 4: {
            const auto& b = std::get<4>(p);
            // An empty blob must stay a blob, not become NULL.
            static const unsigned char none = 0;
            rc = sqlite3_bind_blob64(m_stmt, i, b.empty() ? &none : b.data(), b.size(), SQLITE_TRANSIENT);
            break;
        }
    }
    if (rc != SQLITE_OK) return util::Status::fail(errmsg(m_conn));
    return {};
}

util::Status Stmt::bind_all(const std::vector<Param>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        if (auto s = bind(static_cast<int>(i + 1), params[i]); !s) return s;
    }
    return {};
}

util::Result<bool> Stmt::step() {
    const int rc = step_tied(m_conn, m_stmt, m_own_tx);
    if (rc == SQLITE_ROW) return true;
    util::Status ran = rc == SQLITE_DONE ? util::Status() : util::Status::fail(errmsg(m_conn));
    if (m_own_tx) {
        // The statement stops here; its transaction ends with it.
        sqlite3_reset(m_stmt);
        ran = end_own_transaction(std::move(ran));
    }
    if (!ran) return util::err(ran.message());
    return false;
}

util::Status Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return r.status();
        if (!*r) return {};
    }
}

void Stmt::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    if (m_own_tx) (void)end_own_transaction({});
}

int Stmt::column_count() const {
    return sqlite3_column_count(m_stmt);
}
int Stmt::type(int col) const {
    return sqlite3_column_type(m_stmt, col);
}

static const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

util::Error Stmt::type_error(int col, const char* want) const {
    if (col >= column_count()) return util::err("invalid column index: " + std::to_string(col));
    const char* name = sqlite3_column_name(m_stmt, col);
    return util::err(std::string("invalid column type ") + type_name(type(col)) + " at index " +
                     std::to_string(col) + ", name " + (name ? name : "?") + " (expected " + want + ")");
}

util::Result<int64_t> Stmt::i64(int col) const {
    if (col >= column_count() || type(col) != SQLITE_INTEGER) return type_error(col, "Integer");
    return static_cast<int64_t>(sqlite3_column_int64(m_stmt, col));
}

util::Result<std::optional<int64_t>> Stmt::i64_opt(int col) const {
    if (col < column_count() && type(col) == SQLITE_NULL) return std::optional<int64_t>{};
    auto v = i64(col);
    if (!v) return util::err(v.message());
    return std::optional<int64_t>{*v};
}

util::Result<double> Stmt::f64(int col) const {
    if (col >= column_count()) return type_error(col, "Real");
    int t = type(col);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(col, "Real");
    return sqlite3_column_double(m_stmt, col);
}

util::Result<std::optional<double>> Stmt::f64_opt(int col) const {
    if (col < column_count() && type(col) == SQLITE_NULL) return std::optional<double>{};
    auto v = f64(col);
    if (!v) return util::err(v.message());
    return std::optional<double>{*v};
}

util::Result<std::string> Stmt::text(int col) const {
    if (col >= column_count() || type(col) != SQLITE_TEXT) return type_error(col, "Text");
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)));
}

util::Result<std::optional<std::string>> Stmt::text_opt(int col) const {
    if (col < column_count() && type(col) == SQLITE_NULL) return std::optional<std::string>{};
    auto v = text(col);
    if (!v) return util::err(v.message());
    return std::optional<std::string>{std::move(v).value()};
}

std::string Stmt::as_text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col))) : std::string();
}

int64_t Stmt::as_i64(int col) const {
    return sqlite3_column_int64(m_stmt, col);
}

Tx::Tx(sqlite3* c, const char* begin) : m_conn(c) {
    m_begun = exec(c, begin);
    m_open = m_begun.ok();
}

Tx::~Tx() {
    if (m_open) sqlite3_exec(m_conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

util::Status Tx::commit() {
    if (!m_open) return m_begun.ok() ? util::Status::fail("no transaction") : m_begun;
    auto s = exec(m_conn, "COMMIT");
    // A failed COMMIT leaves the transaction open; the destructor rolls it back.
    if (s) m_open = false;
    return s;
}

Savepoint::Savepoint(sqlite3* c, const char* name) : m_conn(c), m_name(name) {
    m_begun = exec(c, "SAVEPOINT " + m_name);
    m_open = m_begun.ok();
}

Savepoint::~Savepoint() {
    if (!m_open) return;
    const std::string undo = "ROLLBACK TO " + m_name + "; RELEASE " + m_name;
    sqlite3_exec(m_conn, undo.c_str(), nullptr, nullptr, nullptr);
}

util::Status Savepoint::release() {
    if (!m_open) return m_begun.ok() ? util::Status::fail("no savepoint") : m_begun;
    auto s = exec(m_conn, "RELEASE " + m_name);
    if (s) m_open = false;
    return s;
}

util::Status exec_in_tx(sqlite3* c, const std::string& sql) {
    Tx tx(c);
    if (!tx.begun()) return tx.begun();
    if (auto s = exec(c, sql); !s) return s;
    return tx.commit();
}

util::Result<bool> exists(sqlite3* c, std::string_view sql, const std::vector<Param>& params) {
    Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind_all(params); !s) return util::err(s.message());
    return st.step();
}

}  // namespace db

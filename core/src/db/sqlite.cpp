#include "db/sqlite.h"

namespace db {

std::string errmsg(sqlite3* c) {
    const char* m = c ? sqlite3_errmsg(c) : nullptr;
    return m ? m : "out of memory";
}

util::Status exec(sqlite3* c, const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return util::Status::fail(text);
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

Stmt::Stmt(Stmt&& o) noexcept : m_conn(o.m_conn), m_stmt(o.m_stmt), m_error(std::move(o.m_error)) {
    o.m_stmt = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(m_stmt);
        m_conn = o.m_conn;
        m_stmt = o.m_stmt;
        m_error = std::move(o.m_error);
        o.m_stmt = nullptr;
    }
    return *this;
}

Stmt::~Stmt() {
    sqlite3_finalize(m_stmt);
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
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return util::err(errmsg(m_conn));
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

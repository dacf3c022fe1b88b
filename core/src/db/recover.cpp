#include "db/recover.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "db/schema.h"
#include "db/sqlite.h"

namespace db {
namespace {

// What a scan cannot rebuild, in the order it is copied: the Trash and shrink history first,
// then the user's rules and settings, and the caches of analyses that take long to make again
// (model answers, photo notes, fingerprints, vectors, hashes). The scan history goes with the
// scan's tables: a last scan whose results are gone would tell the user no scan is needed.
constexpr const char* KEPT_TABLES[] = {"trash_log", "trash_uses", "edit_log",    "rules", "meta",
                                       "ilvo",      "vision",     "media_cache", "embed", "hash_cache"};

std::mutex LAST_MUTEX;
uint64_t LAST_SERIAL = 0;      // guarded by LAST_MUTEX
std::optional<Recovery> LAST;  // guarded by LAST_MUTEX

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep,
                   const std::string& suffix = {}) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i] + suffix;
    return out;
}

// The columns of `table` in their order; empty when it does not exist.
util::Result<std::vector<std::string>> columns(sqlite3* c, const std::string& table, bool keys_only = false) {
    Stmt st(c, "SELECT name, pk FROM pragma_table_info(?) ORDER BY " + std::string(keys_only ? "pk" : "cid"));
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind(1, table); !b) return util::err(b.message());
    std::vector<std::string> out;
    auto read = st.walk([&](const Stmt& r) {
        if (!keys_only || r.as_i64(1) > 0) out.push_back(r.as_text(0));
    });
    if (!read) return util::err(read.message());
    return out;
}

// The columns a table's rows are stored in order of: its rowid, or the primary key of a table
// without one. Reading in that order walks the table itself, never one of its indexes.
util::Result<std::vector<std::string>> key_of(sqlite3* c, const std::string& table) {
    if (Stmt probe(c, "SELECT rowid FROM " + quoted(table) + " LIMIT 0"); probe.ok())
        return std::vector<std::string>{"rowid"};
    return columns(c, table, true);
}

struct Copied {
    int64_t rows = 0;
    bool complete = true;
};

// Copies what can be read of `table` from `from` into `to` (inside the caller's transaction):
// in key order up to the first fault, then from the last row backward down to the row after
// the last one read, so that a damaged page in the middle loses only the rows on and around
// it. When `replace` is set, the rows `to` has are deleted once the damaged table answers. A
// row the new table refuses (a value damage made unfit) is passed over; any other failure to
// write is the result.
util::Result<Copied> copy_table(sqlite3* from, sqlite3* to, const std::string& table, bool replace) {
    Copied out;
    auto have = columns(from, table);
    if (!have) return Copied{0, false};
    if (have->empty()) return out;  // an older layout without the table
    auto want = columns(to, table);
    if (!want) return util::err(want.message());
    std::vector<std::string> cols;
    for (const auto& c : *have)
        if (std::find(want->begin(), want->end(), c) != want->end()) cols.push_back(quoted(c));
    auto keys = key_of(from, table);
    if (!keys || keys->empty() || cols.empty()) return Copied{0, false};
    for (auto& k : *keys) k = quoted(k);
    const size_t nk = keys->size();

    Stmt insert(to, "INSERT OR REPLACE INTO " + quoted(table) + "(" + joined(cols, ", ") + ") VALUES(" +
                        joined(std::vector<std::string>(cols.size(), "?"), ", ") + ")");
    if (!insert.ok()) return util::err(insert.error());

    // The key of the last row the forward pass read, kept as SQLite values.
    std::vector<sqlite3_value*> last;
    struct Release {
        std::vector<sqlite3_value*>& v;
        ~Release() {
            for (auto* x : v) sqlite3_value_free(x);
        }
    } release{last};
    bool cleared = !replace;

    // One pass; false when it ended on a fault of the damaged file.
    auto pass = [&](bool backward) -> util::Result<bool> {
        std::string sql =
            "SELECT " + joined(*keys, ", ") + ", " + joined(cols, ", ") + " FROM " + quoted(table);
        if (backward && !last.empty())
            sql += " WHERE (" + joined(*keys, ", ") + ") > (" +
                   joined(std::vector<std::string>(nk, "?"), ", ") + ")";
        sql += " ORDER BY " + joined(*keys, ", ", backward ? " DESC" : "");
        Stmt read(from, sql);
        if (!read.ok()) return false;
        if (backward)
            for (size_t i = 0; i < last.size(); ++i)
                sqlite3_bind_value(read.raw(), static_cast<int>(i + 1), last[i]);
        for (;;) {
            auto more = read.step();
            if (!more) return false;
            if (!cleared) {
                if (auto s = exec(to, "DELETE FROM " + quoted(table)); !s) return util::err(s.message());
                cleared = true;
            }
            if (!*more) return true;
            insert.reset();
            for (size_t i = 0; i < cols.size(); ++i)
                sqlite3_bind_value(insert.raw(), static_cast<int>(i + 1),
                                   sqlite3_column_value(read.raw(), static_cast<int>(nk + i)));
            if (auto s = insert.run(); s) {
                ++out.rows;
            } else if (const int code = sqlite3_errcode(to) & 0xff;
                       code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH) {
                out.complete = false;
            } else {
                return util::err(s.message());
            }
            if (!backward) {
                for (auto* x : last) sqlite3_value_free(x);
                last.clear();
                for (size_t i = 0; i < nk; ++i)
                    last.push_back(sqlite3_value_dup(sqlite3_column_value(read.raw(), static_cast<int>(i))));
            }
        }
    };
    auto forward = pass(false);
    if (!forward) return forward.status();
    if (*forward) return out;
    out.complete = false;
    if (auto backward = pass(true); !backward) return backward.status();
    return out;
}

// "<path>.damaged-<local date>-<time>", with a number after it when that name is taken.
std::string kept_name(const std::string& path) {
    const time_t t = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    struct stat st {};
    for (int n = 2; ::lstat(name.c_str(), &st) == 0 || ::lstat((name + "-wal").c_str(), &st) == 0; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

void remove_index_files(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

util::Status os_fail(const std::string& what) {
    return util::Status::fail(what + ": " + std::strerror(errno));
}

// Moves the damaged index (with its log) to `kept` and the new one to `path`. On failure the
// damaged file is put back.
util::Status swap_in(const std::string& path, const std::string& fresh, const std::string& kept) {
    struct stat st {};
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0)
        return os_fail(kept);
    const bool had_log = ::lstat((path + "-wal").c_str(), &st) == 0;
    if (had_log && ::rename((path + "-wal").c_str(), (kept + "-wal").c_str()) != 0) {
        util::Status s = os_fail(kept + "-wal");
        ::rename(kept.c_str(), path.c_str());
        return s;
    }
    // The shared-memory index of the log is made again from the log by whoever opens it.
    ::unlink((path + "-shm").c_str());
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        util::Status s = os_fail(path);
        if (had_log) ::rename((kept + "-wal").c_str(), (path + "-wal").c_str());
        ::rename(kept.c_str(), path.c_str());
        return s;
    }
    return {};
}

}  // namespace

bool is_damage(std::string_view error) {
    return error == "database disk image is malformed" || error == "file is not a database" ||
           error.starts_with("malformed database schema");
}

bool confirm_damage(const std::string& path) {
    // A file that never was an index (another program's file named by mistake) is no damaged
    // index: only a file that begins as SQLite writes one, or with the zeros that a lost page
    // reads as, is set aside.
    char head[16] = {};
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const ssize_t got = ::read(fd, head, sizeof head);
        ::close(fd);
        if (got != static_cast<ssize_t>(sizeof head)) return false;
        if (std::memcmp(head, "SQLite format 3", sizeof head) != 0 &&
            std::memcmp(head, std::string(sizeof head, '\0').data(), sizeof head) != 0)
            return false;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Conn conn(raw);
    if (rc != SQLITE_OK) return is_damage(raw ? errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(raw, 10000);
    Stmt check(raw, "PRAGMA quick_check");
    if (!check.ok()) return is_damage(check.error());
    auto row = check.step();
    if (!row) return is_damage(row.message());
    return !*row || check.as_text(0) != "ok";
}

util::Result<Recovery> recover(const std::string& path) {
    const std::string fresh = path + ".recovering-" + std::to_string(::getpid());
    remove_index_files(fresh);
    Recovery result;
    util::Status copied = [&]() -> util::Status {
        auto made = open(fresh);
        if (!made) return made.status();
        sqlite3* raw = nullptr;
        const int rc =
            sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        Conn damaged(raw);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(raw, 10000);
            // Lets a file shorter than its header says be read as far as it goes, and a schema
            // entry that does not parse be passed over (the connection writes nothing).
            (void)exec(raw, "PRAGMA writable_schema = ON");
        }
        Tx tx(made->get());
        if (!tx.begun()) return tx.begun();
        for (const char* table : KEPT_TABLES) {
            if (rc != SQLITE_OK) {
                result.incomplete.push_back(table);
                continue;
            }
            auto got = copy_table(raw, made->get(), table, std::string_view(table) == "rules");
            if (!got) return got.status();
            result.rows.emplace_back(table, got->rows);
            if (!got->complete) result.incomplete.push_back(table);
        }
        return tx.commit();
        // Closing the new file's only connection folds its log into it.
    }();
    struct stat st {};
    if (copied && ::lstat((fresh + "-wal").c_str(), &st) == 0)
        copied = util::Status::fail("cannot close the recovered index");
    if (copied) {
        result.kept = kept_name(path);
        copied = swap_in(path, fresh, result.kept);
    }
    if (!copied) {
        remove_index_files(fresh);
        note_failed_recovery(copied.message());
        return util::err(copied.message());
    }
    std::lock_guard lock(LAST_MUTEX);
    LAST = result;
    ++LAST_SERIAL;
    return result;
}

void note_failed_recovery(const std::string& why) {
    Recovery failed;
    failed.failed = why.empty() ? "unknown error" : why;
    std::lock_guard lock(LAST_MUTEX);
    LAST = std::move(failed);
    ++LAST_SERIAL;
}

void remove_dead_work_files(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".recovering-";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = name.substr(prefix.size());
        const size_t digits = rest.find_first_not_of("0123456789");
        const std::string_view pid_text = rest.substr(0, digits), suffix = rest.substr(pid_text.size());
        if (pid_text.empty() || pid_text.size() > 9 || pid_text[0] == '0') continue;
        // The file, its log and journal, and the file the new index's schema is made in.
        if (suffix != "" && suffix != "-wal" && suffix != "-shm" && suffix != "-journal" &&
            !suffix.starts_with(".new-"))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
        // This process's own are left from before: one that runs holds the lock exclusive.
        if (pid != ::getpid() && !(::kill(pid, 0) != 0 && errno == ESRCH)) continue;
        dead.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : dead) ::unlink((folder + "/" + name).c_str());
}

std::optional<std::pair<uint64_t, Recovery>> last_recovery() {
    std::lock_guard lock(LAST_MUTEX);
    if (!LAST) return std::nullopt;
    return std::pair{LAST_SERIAL, *LAST};
}

}  // namespace db

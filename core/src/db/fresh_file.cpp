/*
 * Builds a database under a temporary name and publishes it with a rename that refuses to
 * overwrite. make_fresh() screens the path, then fill_beside() runs the callback on a private
 * connection, closes it and syncs the file; only then is it renamed, so the name never appears
 * before its content is on disk. The published file's identity goes into a map guarded by
 * MADE_MUTEX, which made_fresh() compares with what is at the path later.
 */
#include "db/fresh_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "db/own_files.h"
#include "db/sqlite.h"
#include "util/rename.h"

namespace db {

namespace {

// The file make_fresh() made last at each name.
std::mutex MADE_MUTEX;
std::map<std::string, FileId>& made() {
    static auto* const m = new std::map<std::string, FileId>;
    return *m;
}

void remove_made(const std::string& file) {
    // Results are ignored, since some of these names normally don't exist.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

util::Status sync_file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::Status::fail(file + ": " + std::strerror(errno));
    const int rc = ::fdatasync(fd);
    // Saved first, as close() may change errno.
    const int error = errno;
    ::close(fd);
    if (rc != 0) return util::Status::fail(file + ": " + std::strerror(error));
    return {};
}

// Gives `from` the name `to` unless `to` exists; false (and `from` kept) when it does.
util::Result<bool> rename_no_replace(const std::string& from, const std::string& to) {
    const int err = util::rename_no_replace(from, to);
    if (err == 0) return true;
    if (err == EEXIST) return false;
    return util::err(to + ": " + std::strerror(err));
}

util::Status fill_beside(const std::string& beside, const std::function<util::Status(sqlite3*)>& fill) {
    auto raw = connect(beside, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE);
    if (!raw) return util::Status::fail(raw.message());
    Conn conn(*raw);
    if (auto s = fill(*raw); !s) return s;
    // Closing the only connection copies the log into the file and removes it.
    sqlite3* c = conn.release();
    // Dropped before the close: once freed, the address may go to a new connection, which would
    // then be compared with this one's recorded version.
    forget_connection(c);
    forget_file_of(c);
    untie(c);
    // Fails with SQLITE_BUSY if `fill` left a statement unfinalized.
    if (sqlite3_close(c) != SQLITE_OK) return util::Status::fail("cannot close " + beside);
    return sync_file(beside);
}

}  // namespace

util::Result<Fresh> make_fresh(const std::string& path, const std::function<util::Status(sqlite3*)>& fill) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return Fresh::Skipped;
    struct stat st {};
    // With lstat a symbolic link to nothing counts as taken too.
    if (::lstat(path.c_str(), &st) == 0) return Fresh::Exists;
    if (errno != ENOENT) return Fresh::Exists;  // the usual open says what is wrong
    static std::atomic<unsigned> counter{0};
    // The first call in process 4711 for /a/x.db gives /a/x.db.new-4711-0; the counter keeps
    // threads apart.
    const std::string beside =
        path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    remove_made(beside);
    if (auto s = fill_beside(beside, fill); !s) {
        remove_made(beside);
        return util::err(s.message());
    }
    auto renamed = rename_no_replace(beside, path);
    if (!renamed || !*renamed) remove_made(beside);
    if (!renamed) return renamed.status();
    if (!*renamed) return Fresh::Exists;
    if (auto id = file_id(path)) {
        std::lock_guard lock(MADE_MUTEX);
        made()[path] = *id;
    }
    return Fresh::Made;
}

bool made_fresh(const std::string& path) {
    const auto id = file_id(path);
    std::lock_guard lock(MADE_MUTEX);
    const auto it = made().find(path);
    // False when the file is missing or was since replaced by one with another inode.
    return id && it != made().end() && it->second == *id;
}

}  // namespace db

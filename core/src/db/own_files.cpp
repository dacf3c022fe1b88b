/*
 * Keeps a process-wide table of the files that connections made by `connect` have open, keyed by
 * connection and compared by device and inode. `connect` adds an entry once SQLite has opened the
 * file, and `forget_file_of` takes it out, along with the schema noted for a file no other
 * connection holds. The lookups read the table under its one mutex, while `OwnFiles` and
 * `IndexFiles` copy ids out of it and so don't see connections made later. `open_unlocked`
 * consults such a copy before it opens anything.
 */
#include "db/own_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace db {
namespace {

struct Open {
    FileId id;
    std::string path;
    bool immutable = false;  // read as the file lies, without its log
};

// Never destroyed: a thread that runs while the process exits (a scan) may still close
// connections.
struct Registry {
    std::mutex mutex;
    std::map<sqlite3*, Open> conns;                      // guarded by mutex
    // Device, then inode, to schema; an entry lasts no longer than the last connection to its
    // file.
    std::map<dev_t, std::map<ino_t, int64_t>> prepared;  // guarded by mutex
};
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

// open(2) itself, past any `open` the process links in place of the C library's (the
// application's refuses its index's files to its other readers), asking as that one does that
// reads move no access time (a file of someone else's, which the kernel refuses that for, is
// opened as asked).
int sys_open(const char* path, int flags, int mode) {
    if (!(flags & O_NOATIME)) {
        const long fd = ::syscall(SYS_openat, AT_FDCWD, path, flags | O_NOATIME, mode);
        // Only EPERM leads to the second try; any other failure, such as ENOENT, goes back at once
        // with errno as the kernel set it.
        if (fd >= 0 || errno != EPERM) return static_cast<int>(fd);
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

std::optional<FileId> id_at(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace

util::Result<sqlite3*> connect(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close; without a handle
        // only the code's general text is available.
        std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        // SQLite can hand back a handle even when the open fails, and it must still be closed; a
        // null one is ignored.
        sqlite3_close_v2(raw);
        return util::err(why);
    }
    const char* file = sqlite3_db_filename(raw, "main");
    if (file && *file)
        if (auto id = id_at(file)) {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            // `sqlite3_uri_boolean` finds the URI parameters through the very pointer that
            // `sqlite3_db_filename` returned, so a copy of the name would not do here.
            r.conns[raw] = {*id, file, sqlite3_uri_boolean(file, "immutable", 0) != 0};
        }
    return raw;
}

void forget_file_of(sqlite3* c) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.conns.find(c);
    if (it == r.conns.end()) return;
    // Copied because erasing the entry destroys the one `it` points to.
    const FileId id = it->second.id;
    r.conns.erase(it);
    // With two connections to one file, closing the first keeps the noted schema and closing the
    // second drops it.
    const bool left =
        std::any_of(r.conns.begin(), r.conns.end(), [&](const auto& e) { return e.second.id == id; });
    if (!left)
        if (auto d = r.prepared.find(id.dev); d != r.prepared.end()) {
            d->second.erase(id.ino);
            if (d->second.empty()) r.prepared.erase(d);
        }
}

bool has_open(const FileId& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return std::any_of(r.conns.begin(), r.conns.end(), [&](const auto& e) { return e.second.id == id; });
}

bool has_open(const std::string& path) {
    const auto id = id_at(path);
    // The mutex is not recursive, so this overload does its stat without the lock and leaves the
    // locking to the other one.
    return id && has_open(*id);
}

bool reads_without_log(const std::string& path) {
    const auto id = id_at(path);
    if (!id) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return std::any_of(r.conns.begin(), r.conns.end(),
                       [&](const auto& e) { return e.second.id == *id && e.second.immutable; });
}

OwnFiles OwnFiles::now() {
    return of({"-wal", "-shm", "-journal"});
}

OwnFiles OwnFiles::of(std::initializer_list<const char*> beside) {
    std::vector<std::string> paths;
    OwnFiles out;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // Only copying happens under the mutex; the stat calls come after it is released, so a
        // slow disk holds up no other thread.
        for (const auto& [c, open] : r.conns) {
            out.m_ids.push_back(open.id);
            paths.push_back(open.path);
        }
    }
    // Several connections may share a path, and each path needs its companions looked up only
    // once.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& p : paths)
        for (const char* suffix : beside)
            if (auto id = id_at(p + suffix)) out.m_ids.push_back(*id);
    return out;
}

bool OwnFiles::contains(dev_t dev, ino_t ino) const {
    return std::find(m_ids.begin(), m_ids.end(), FileId{dev, ino}) != m_ids.end();
}

bool OwnFiles::contains(const std::string& path) const {
    const auto id = id_at(path);
    return id && contains(id->dev, id->ino);
}

bool names_index_file(std::string_view index_name, std::string_view name) {
    if (index_name.empty() || !name.starts_with(index_name)) return false;
    // For the index "a.db", "a.db-wal" leaves "-wal", an exact match, and "a.db.new-7" leaves
    // ".new-7", a match by prefix; "a.db2" and "a.db-wal2" match neither list.
    const std::string_view rest = name.substr(index_name.size());
    for (const char* exact : {"", "-wal", "-shm", "-journal", ".lock", ".scan-lock"})
        if (rest == exact) return true;
    for (const char* made : {".foreign-", ".damaged-", ".new-", ".recovering-"})
        if (rest.starts_with(made)) return true;
    return false;
}

IndexFiles IndexFiles::of(const std::string& path) {
    IndexFiles out;
    const size_t slash = path.rfind('/');
    // "x.db" gives ".", "/x.db" gives "/" and "/d/x.db" gives "/d".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    out.m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    out.m_folders.push_back(folder);
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        if (folder != real) out.m_folders.emplace_back(real);
        ::free(real);
    }
    // If the folder cannot be listed, the ids come from the connections alone, and `holds` still
    // matches by name.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (names_index_file(out.m_name, e->d_name))
                if (auto id = id_at(folder + "/" + e->d_name)) out.m_ids.push_back(*id);
        ::closedir(d);
    }
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [c, open] : r.conns) out.m_ids.push_back(open.id);
    }
    return out;
}

bool IndexFiles::holds(std::string_view folder, std::string_view name, dev_t dev, ino_t ino) const {
    // An id match is enough under any name or folder; the name test below catches files created
    // since `of` ran, whose inodes are not in the list.
    if (std::find(m_ids.begin(), m_ids.end(), FileId{dev, ino}) != m_ids.end()) return true;
    return names_index_file(m_name, name) &&
           std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end();
}

std::optional<int64_t> prepared_schema(const FileId& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto d = r.prepared.find(id.dev);
    if (d == r.prepared.end()) return std::nullopt;
    const auto i = d->second.find(id.ino);
    if (i == d->second.end()) return std::nullopt;
    return i->second;
}

// Looks through the connections itself instead of calling `has_open`, which would lock the same
// mutex again; when no connection has the file, nothing is stored.
void note_prepared(const FileId& id, int64_t schema) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Only while a connection holds the file open: its inode cannot go to another file then.
    if (std::any_of(r.conns.begin(), r.conns.end(), [&](const auto& e) { return e.second.id == id; }))
        r.prepared[id.dev][id.ino] = schema;
}

int open_unlocked(const std::string& path, int flags) {
    // SQLite locks the database file and its shared memory; it opens its log and journal without
    // locks, so reading them takes nothing from it.
    if (OwnFiles::of({"-shm"}).contains(path)) {
        errno = EBUSY;
        return -1;
    }
    // O_CLOEXEC keeps the descriptor from programs the process starts, and O_NOCTTY keeps a
    // terminal at `path` from becoming the controlling one.
    return sys_open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0);
}

}  // namespace db

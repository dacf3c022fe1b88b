// The database files this process has open through SQLite. SQLite's locks on a file are POSIX
// locks, which belong to the process: closing any descriptor of the file that the process opened
// otherwise drops every one of them, and another process may then take the log for its own and
// delete it. So while a connection of this process has a file open, nothing in the process
// opens that file, its log, its shared memory or its journal outside SQLite; the registry here
// is how the process knows which files those are, by device and inode, whatever name reaches
// them. (The application keeps its other readers from them with an `open` of its own in place of
// the C library's, past which SQLite opens them.)
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/use_lock.h"
#include "util/result.h"

namespace db {

// Opens a connection to `path` with `flags` (SQLITE_OPEN_URI and SQLITE_OPEN_NOMUTEX are added)
// and notes the file it opened; the connection is closed, and forgotten, by Conn's closer. On
// failure the connection is closed and SQLite's words are the error.
util::Result<sqlite3*> connect(const std::string& path, int flags);

// Forgets connection `c` (it is being closed).
void forget_file_of(sqlite3* c);

// Whether a connection of this process has the file `id` open.
bool has_open(const FileId& id);
// The same for the file at `path` (following links); false when there is none.
bool has_open(const std::string& path);

// Whether a connection of this process reads the file at `path` without its log (opened
// "immutable"): a further connection then reads it so too.
bool reads_without_log(const std::string& path);

// The files of this process's connections: each database file and, as they are now, the log,
// shared memory and journal beside it. Taken once for a pass that opens many files.
class OwnFiles {
  public:
    static OwnFiles now();
    bool contains(dev_t dev, ino_t ino) const;
    bool contains(const struct stat& st) const { return contains(st.st_dev, st.st_ino); }
    // Whether the file at `path` (following links) is one of them.
    bool contains(const std::string& path) const;

    // The database files and, beside each, the files named with the suffixes `beside`.
    static OwnFiles of(std::initializer_list<const char*> beside);

  private:
    std::vector<FileId> m_ids;
};

// Whether `name`, an entry of the folder of the index named `index_name`, is the index or a file
// the index keeps beside it: its log, shared memory and journal, the lock files of its opens and
// of its scans, a file being made in its place, and what an open set aside there (a log written
// for another file, a damaged index with its log).
bool names_index_file(std::string_view index_name, std::string_view name);

// The index at `path` and the files beside it, as they are now (by device and inode, whatever
// name or link reaches them, and by name in the index's folder for those made later), and every
// file a connection of this process has open: a scan or a re-index gives none of them a row
// among the user's files, so that no list offers them to be moved.
class IndexFiles {
  public:
    static IndexFiles of(const std::string& path);
    // Whether the entry `name` of the folder `folder` (an absolute path), whose status gave
    // `dev` and `ino`, is one of them.
    bool holds(std::string_view folder, std::string_view name, dev_t dev, ino_t ino) const;

  private:
    std::vector<std::string> m_folders;  // the index's folder as named and as it really is
    std::string m_name;
    std::vector<FileId> m_ids;
};

// The schema cookie that db::open left the file `id` with, while a connection of this process
// has it open; nothing otherwise.
std::optional<int64_t> prepared_schema(const FileId& id);
void note_prepared(const FileId& id, int64_t schema);

// Opens `path` for reading with open(2) itself (not an `open` the process links in place of the
// C library's, which may refuse the index's files): for the reads of an index's files that are
// made only while no connection of this process has them open. -1 (errno set) on failure, and
// when the file is one that this process's connections hold locks on, a database file or its
// shared memory (EBUSY): closing it would drop their locks.
int open_unlocked(const std::string& path, int flags);

}  // namespace db

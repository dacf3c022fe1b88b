// What the index already holds under a root, read once before a rescan so that the
// writer can compare each walked entry with its row and write only what changed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/filerec.h"
#include "util/result.h"

namespace scan {

struct RootRange;

// One stored row of `files`, with the columns a scan writes.
struct StoredFile {
    int64_t id = 0;
    std::string_view path, kind;  // into the table's arena
    size_t hash = 0;              // StoredFiles::hash_of(path)
    int64_t size = 0, logical = 0, dev = 0, ino = 0, dir = 0;
    double created = 0, modified = 0, accessed = 0;
    int cat = 0;
    int8_t is_package = 0;
    bool dataless = false, exec = false;
    bool dir_null = false, cat_null = false, stale = false;  // a NULL or a value of another layout
    bool seen = false;                                       // the walk found the path again
    // The last-used values; a value that is neither NULL nor a number makes usage_odd.
    bool has_last_used = false, has_use_count = false, usage_odd = false;
    double last_used = 0;
    int64_t use_count = 0;

    // Every column the scan writes holds the record's value.
    bool same(const FileRec& r) const;
    // The bytes may differ: what a duplicate group relies on is not the same.
    bool content_changed(const FileRec& r) const;
};

// The stored file rows of one root, found by path. Paths live in one arena and the
// lookup is an open-addressing table of row places, so the table costs little more than
// the paths themselves. The rows stay in the parts they were read in.
class StoredFiles {
  public:
    // Reads the rows under the range whose ids lie in [id_lo, id_hi); index() makes them
    // findable.
    util::Status load(sqlite3* c, const RootRange& range, int64_t id_lo = std::numeric_limits<int64_t>::min(),
                      int64_t id_hi = std::numeric_limits<int64_t>::max());
    // Takes over the rows another part read, without copying them; index() afterwards.
    void absorb(StoredFiles&& part);
    void index();
    bool empty() const { return m_count == 0; }
    // The row of `path`, or nullptr. Rows are only read: several threads may look up at
    // once, each marking what it finds as seen (a path is walked once).
    StoredFile* find(std::string_view path);
    static size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }
    // Every row, part by part.
    std::vector<std::vector<StoredFile>>& parts() { return m_parts; }

  private:
    std::string_view keep(const char* text, size_t n);

    std::vector<std::vector<StoredFile>> m_parts;
    size_t m_count = 0;             // rows in all parts
    std::vector<uint64_t> m_slots;  // (part << 32 | row) + 1; 0 is free
    std::vector<std::unique_ptr<char[]>> m_chunks;
    size_t m_chunk_size = 0, m_left = 0;  // the last chunk's size and free bytes
};

// One stored row of `folders`.
struct StoredFolder {
    std::string parent, name;
    int64_t size = 0, file_count = 0, depth = 0;
    bool seen = false;
};

// The stored folder rows of one root by path.
util::Result<std::unordered_map<std::string, StoredFolder>> load_folders(sqlite3* c, const RootRange& range);

// Both, read on a read-only connection of their own while the walk starts.
struct StoredRows {
    StoredFiles files;
    std::unordered_map<std::string, StoredFolder> folders;
    util::Status load(const std::string& db_path, const RootRange& range);
};

}  // namespace scan

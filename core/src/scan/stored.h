// What the index already holds under a root, read during a rescan in path order, the
// order in which the walk hands its files over, so that the writer compares each walked
// entry with its row and writes only what changed. Neither reader keeps more than a few
// blocks of rows.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/sqlite.h"
#include "scan/filerec.h"
#include "util/result.h"

namespace scan {

struct RootRange;

// One stored row of `files`, with the columns a scan writes.
struct StoredFile {
    int64_t id = 0;
    std::string_view path, kind;  // into the block the row was read in
    int64_t size = 0, logical = 0, dev = 0, ino = 0, dir = 0, links = 1;
    double created = 0, modified = 0, accessed = 0;
    int cat = 0;
    int8_t is_package = 0;
    bool dataless = false, exec = false;
    bool dir_null = false, cat_null = false, stale = false;  // a NULL or a value of another layout
    // The last-used values; a value that is neither NULL nor a number makes usage_odd.
    bool has_last_used = false, has_use_count = false, usage_odd = false;
    double last_used = 0;
    int64_t use_count = 0;

    // Every column the scan writes holds the record's value.
    bool same(const FileFacts& r) const;
    // The bytes may differ: what a duplicate group relies on is not the same.
    bool content_changed(const FileFacts& r) const;
    // The columns that place the row (folder, name, kind, category, package state) hold the
    // record's values, so an update need only write its facts and leaves those indexes alone.
    bool same_place(const FileFacts& r) const;
};

// The stored file rows under a root in path order, read on a thread and a read connection
// of their own into a short queue of blocks.
class StoredStream {
  public:
    StoredStream() = default;
    ~StoredStream();
    StoredStream(const StoredStream&) = delete;
    StoredStream& operator=(const StoredStream&) = delete;

    // Starts reading. The connection reads what was committed when it starts: the caller
    // holds the write lock by then, so that is what the scan compares with.
    util::Status start(const std::string& db_path, const RootRange& range);
    // The current row, or nullptr after the last one or when the reading failed (status()).
    // Valid until next().
    const StoredFile* head() {
        if (m_at >= m_rows) fill();
        return m_at < m_rows ? &m_block->rows[m_at] : nullptr;
    }
    void next() { ++m_at; }
    // The reading's failure, if any.
    util::Status status();

  private:
    struct Block {
        std::vector<StoredFile> rows;
        std::string text;  // the rows' paths and kinds
    };
    void fill();
    void read(db::Conn conn, RootRange range);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_has, m_room;
    std::deque<std::unique_ptr<Block>> m_queue;  // m_mutex
    bool m_end = false, m_quit = false;          // m_mutex
    util::Status m_error;                        // m_mutex
    std::unique_ptr<Block> m_block;
    size_t m_at = 0, m_rows = 0;
};

// One stored row of `folders`.
struct StoredFolder {
    std::string path, parent, name;
    int64_t size = 0, file_count = 0, depth = 0;
};

// The stored folder rows under a root in path order, on a read connection of their own.
class FolderStream {
  public:
    util::Status start(const std::string& db_path, const RootRange& range);
    // The current row, or nullptr after the last one; a failed read is the error.
    util::Result<const StoredFolder*> head();
    void next() { m_has = false; }

  private:
    db::Conn m_conn;
    std::unique_ptr<db::Stmt> m_stmt;
    std::string m_root, m_lo;
    StoredFolder m_row;
    bool m_has = false, m_end = false;
};

}  // namespace scan

// The index's change counters: every cache of lists derived from the index or from model
// data is keyed on them, and is rebuilt when one has moved. They live for the whole process.
//
// The process's own counters see only its own writes. What other connections commit (another
// process, or this process's scan) is seen through SQLite's data_version: it moves on a
// connection whenever another connection has committed. The write connection's version is the
// witness, as it never moves for the process's own writes (which the counters count), so a
// list patched after a write stays in use; where it cannot be read (a write of this process
// is under way) the version of the connection the cache is read on stands in for it.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "db/sqlite.h"

namespace db {

// Advanced after every change of index data (writing operations, the end of a scan).
extern std::atomic<uint64_t> GENERATION;
// Advanced after every change of model data (answers, photo notes, embeddings, rule vectors).
extern std::atomic<uint64_t> AI_GENERATION;

// AI_GENERATION xor (GENERATION << 32).
uint64_t generation_word();

// The key of a cache read on connection `c`: the counters and the number of commits of other
// connections noticed so far. Read it before the list it keys is built.
struct Word {
    uint64_t counters = 0;  // generation_word(), or GENERATION alone (index_word)
    uint64_t outside = 0;   // how many times a commit of another connection was noticed

    // The two in one value; 0 never comes out.
    uint64_t key() const;
};

// The key of lists derived from the index and from model data.
Word cache_word(sqlite3* c);
// The key of lists derived from the index alone.
Word index_word(sqlite3* c);

// Names the process's write connection `conn`, guarded by `lock`, whose version tells of the
// commits of other connections; the caller holds `lock`. Called whenever it is replaced.
void watch_writer(std::mutex& lock, const Conn& conn);

}  // namespace db

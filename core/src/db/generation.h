// The index's change counters: every cache of lists derived from the index or from model
// data is keyed on them, and is rebuilt when one has moved. They live for the whole process.
#pragma once

#include <atomic>
#include <cstdint>

namespace db {

// Advanced after every change of index data (writing operations, the end of a scan).
extern std::atomic<uint64_t> GENERATION;
// Advanced after every change of model data (answers, photo notes, embeddings, rule vectors).
extern std::atomic<uint64_t> AI_GENERATION;

// The cache key of derived lists: AI_GENERATION xor (GENERATION << 32).
uint64_t generation_word();

}  // namespace db

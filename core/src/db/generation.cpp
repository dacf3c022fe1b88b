#include "db/generation.h"

namespace db {

std::atomic<uint64_t> GENERATION{1};
std::atomic<uint64_t> AI_GENERATION{1};

uint64_t generation_word() {
    return AI_GENERATION.load(std::memory_order_relaxed) ^ (GENERATION.load(std::memory_order_relaxed) << 32);
}

}  // namespace db

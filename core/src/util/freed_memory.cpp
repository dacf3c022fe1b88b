#include "util/freed_memory.h"

#include <malloc.h>

#include <mutex>

namespace util {
namespace {

// The allocator's defaults (mallopt(3)): the pad at the top of a heap, the free memory at
// the top that is handed back, and the size from which a block gets its own mapping.
constexpr int DEFAULT_TOP_PAD = 128 * 1024, DEFAULT_TRIM = 128 * 1024, DEFAULT_MMAP = 128 * 1024;
// Blocks up to this size come from the heaps while a guard lives (the largest allowed).
constexpr int KEEP_MMAP = 32 << 20;

std::mutex& guard_mutex() {
    static std::mutex m;
    return m;
}
int guards = 0;  // guarded by guard_mutex()

}  // namespace

KeepFreedMemory::KeepFreedMemory() {
    std::lock_guard lock(guard_mutex());
    if (guards++ > 0) return;
    (void)mallopt(M_MMAP_THRESHOLD, KEEP_MMAP);
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEEP_BYTES));
    (void)mallopt(M_TOP_PAD, static_cast<int>(KEEP_BYTES));
}

KeepFreedMemory::~KeepFreedMemory() {
    std::lock_guard lock(guard_mutex());
    if (--guards > 0) return;
    (void)mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
    (void)mallopt(M_TRIM_THRESHOLD, DEFAULT_TRIM);
    (void)mallopt(M_MMAP_THRESHOLD, DEFAULT_MMAP);
    (void)malloc_trim(0);
}

int KeepFreedMemory::active() {
    std::lock_guard lock(guard_mutex());
    return guards;
}

}  // namespace util

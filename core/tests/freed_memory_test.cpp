// Keeping freed memory while a scan writes: blocks of megabytes come from the heap and
// what is freed is taken again without growing it, nested guards keep that until the
// last one ends, and then large blocks get their own mappings again.
#include "util/freed_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr size_t BLOCK = 16 << 20;

// Where the last block went: stored where the compiler must keep it, so that it cannot
// leave out the allocation and its free.
void* volatile last_block = nullptr;

// A block written through.
struct Block {
    void* p;
    Block() : p(std::malloc(BLOCK)) {
        last_block = p;
        std::memset(p, 1, BLOCK);
    }
    ~Block() { std::free(p); }
};

// How the allocator served a block: from its own mapping or from the heap, and whether the
// heap grew for it.
struct Served {
    bool own_mapping, heap_grew;
};

Served serve() {
    const struct mallinfo2 before = mallinfo2();
    Block b;
    const struct mallinfo2 during = mallinfo2();
    return {during.hblkhd >= before.hblkhd + BLOCK, during.arena > before.arena};
}

TEST(KeepFreedMemory, LargeBlocksComeFromTheKeptHeapOnlyWhileAGuardLives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own allocator serves every block, not the C library's heap";
#endif
    std::optional<util::KeepFreedMemory> outer(std::in_place);
    EXPECT_EQ(util::KeepFreedMemory::active(), 1);
    EXPECT_FALSE(serve().own_mapping);
    // The block just freed stays in the process: the next one takes its place.
    EXPECT_FALSE(serve().heap_grew);
    {
        const util::KeepFreedMemory inner;
        EXPECT_EQ(util::KeepFreedMemory::active(), 2);
        EXPECT_FALSE(serve().own_mapping);
    }
    EXPECT_EQ(util::KeepFreedMemory::active(), 1);
    EXPECT_FALSE(serve().own_mapping) << "the inner guard's end must leave the outer's setting";
    EXPECT_FALSE(serve().heap_grew);
    outer.reset();
    EXPECT_EQ(util::KeepFreedMemory::active(), 0);
    EXPECT_TRUE(serve().own_mapping) << "after the last guard a large block is mapped on its own again";
}

}  // namespace

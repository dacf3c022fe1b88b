// The page reader of recovery: any bytes taken as a file give a layout or none, and each page
// reads as a table leaf or not, within the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const db::pages::ReadAt read = [&](uint64_t offset, size_t n, unsigned char* out) {
        if (offset > size || n > size - offset) return false;
        if (n) std::memcpy(out, data + offset, n);
        return true;
    };
    const auto layout = db::pages::layout(read, size);
    if (!layout) return 0;
    const auto free = db::pages::free_pages(read, *layout);
    if (free.size() != layout->pages + 1) __builtin_trap();
    for (uint64_t p = 1; p <= layout->pages; ++p) {
        auto leaf = db::pages::leaf(read, *layout, p, 1 << 20);
        if (!leaf) continue;
        for (const auto& row : leaf->rows)
            for (const auto& v : row.values)
                if (v.index() == 3 && std::get<3>(v).size() > (1u << 20)) __builtin_trap();
    }
    return 0;
}

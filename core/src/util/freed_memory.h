// Keeping freed memory in the process while a scan writes.
#pragma once

namespace util {

// While at least one of these lives, the C library's allocator keeps up to KEEP_BYTES of
// freed memory at the top of each of its heaps instead of handing it back to the kernel.
// A scan's writer and SQLite's sorter free and allocate megabytes again and again; memory
// given back and taken again is fresh memory, and each of its pages costs a fault (16-19 µs
// a 4 KiB page on a loaded machine), which took about a third of a first scan's index
// build. When the last one ends the allocator's own default comes back and what is free is
// returned at once. Process-wide: the setting covers every thread for that time, which only
// changes how much memory stays mapped, never what is allocated.
class KeepFreedMemory {
  public:
    static constexpr long KEEP_BYTES = 64L << 20;
    KeepFreedMemory();
    ~KeepFreedMemory();
    KeepFreedMemory(const KeepFreedMemory&) = delete;
    KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;

    // How many guards live now (for tests).
    static int active();
};

}  // namespace util

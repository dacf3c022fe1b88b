// Where the tensor layer's work runs: a oneTBB arena of a fixed number of threads. Every
// operation splits its work inside the arena, and OpenBLAS runs single-threaded inside each
// piece, so the two thread pools never oversubscribe the machine. One runtime may be shared by
// the models of a process; calls from several threads at once are safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ml {

class Runtime {
  public:
    // `threads` <= 0 takes the machine's hardware threads.
    explicit Runtime(int threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    int threads() const { return m_threads; }

    // Calls body(begin, end) over pieces of [0, n) in parallel, at least `grain` items a piece.
    void parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

  private:
    int m_threads;
    struct Arena;  // the oneTBB arena, kept out of this header
    std::unique_ptr<Arena> m_arena;
};

}  // namespace ml

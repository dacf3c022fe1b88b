// Where the tensor layer's work runs: a oneTBB arena of a fixed number of threads. Every
// operation splits its work inside the arena, and OpenBLAS runs single-threaded inside each
// piece, so the two thread pools never oversubscribe the machine. One runtime may be shared by
// the models of a process; calls from several threads at once are safe.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <cstdint>

namespace ml {

class Runtime {
  public:
    // `threads` <= 0 takes the machine's hardware threads.
    explicit Runtime(int threads = 0);

    int threads() const { return m_threads; }

    // Calls body(begin, end) over pieces of [0, n) in parallel, at least `grain` items a piece.
    template <class Body>
    void parallel_for(int64_t n, int64_t grain, const Body& body) {
        if (n <= 0) return;
        if (m_threads == 1 || n <= grain) {
            body(int64_t{0}, n);
            return;
        }
        m_arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int64_t>(0, n, grain > 0 ? grain : 1),
                              [&](const tbb::blocked_range<int64_t>& r) { body(r.begin(), r.end()); });
        });
    }

  private:
    int m_threads;
    tbb::task_arena m_arena;
};

}  // namespace ml

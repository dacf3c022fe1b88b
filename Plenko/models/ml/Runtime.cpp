/*
 * Runs loops over index ranges in a private oneTBB arena whose size is settled at construction,
 * and runs small or single-threaded loops straight on the caller's thread.
 */
#include "Runtime.h"

#include <cblas.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <mutex>
#include <thread>

namespace ml {

struct Runtime::Arena {
    tbb::task_arena arena;
    explicit Arena(int threads) : arena(threads) {}
};

static int thread_count(int threads) {
    if (threads > 0) return threads;
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? static_cast<int>(hw) : 1;
}

Runtime::Runtime(int threads)
    : m_threads(thread_count(threads)), m_arena(std::make_unique<Arena>(m_threads)) {
    static std::once_flag once;
    // OpenBLAS keeps its thread count per process, so the first runtime sets it and later ones
    // skip the call.
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

Runtime::~Runtime() = default;

void Runtime::parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
    if (n <= 0) return;
    if (m_threads == 1 || n <= grain) {
        body(0, n);
        return;
    }
    m_arena->arena.execute([&] {
        // blocked_range needs a positive grain, hence the fallback to 1.
        tbb::parallel_for(tbb::blocked_range<int64_t>(0, n, grain > 0 ? grain : 1),
                          [&](const tbb::blocked_range<int64_t>& r) { body(r.begin(), r.end()); });
    });
}

}  // namespace ml

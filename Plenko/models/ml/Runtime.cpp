#include "Runtime.h"

#include <cblas.h>

#include <mutex>
#include <thread>

namespace ml {

static int thread_count(int threads) {
    if (threads > 0) return threads;
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? static_cast<int>(hw) : 1;
}

Runtime::Runtime(int threads) : m_threads(thread_count(threads)), m_arena(m_threads) {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace ml

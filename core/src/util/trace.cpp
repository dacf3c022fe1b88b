/*
 * Both trace overloads end in the one that takes a duration, which looks up CV_TRACE at each call
 * and prints seconds with two decimals.
 */
#include "util/trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace util {

void trace(const char* label, std::chrono::steady_clock::time_point start) {
    trace(label, std::chrono::steady_clock::now() - start);
}

void trace(const char* label, std::chrono::steady_clock::duration took) {
    if (!std::getenv("CV_TRACE")) return;
    std::fprintf(stderr, "[trace] %s: %.2fs\n", label, std::chrono::duration<double>(took).count());
}

std::chrono::steady_clock::duration thread_cpu_time() {
    timespec ts{};
    // A clock that cannot be read gives a zero duration, not an error.
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return {};
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace util

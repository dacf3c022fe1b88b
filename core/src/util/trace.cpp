#include "util/trace.h"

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

}  // namespace util

#include "util/trace.h"

#include <cstdio>
#include <cstdlib>

namespace util {

void trace(const char* label, std::chrono::steady_clock::time_point start) {
    if (!std::getenv("CV_TRACE")) return;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "[trace] %s: %.3fs\n", label, s);
}

}  // namespace util

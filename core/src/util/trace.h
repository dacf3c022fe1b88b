// Timings of the slow phases on stderr, for measuring: only when CV_TRACE is set.
#pragma once

#include <chrono>

namespace util {

// Prints "[trace] label: N.NNs", the time since `start`, when CV_TRACE is set.
void trace(const char* label, std::chrono::steady_clock::time_point start);
// The same for a time already measured.
void trace(const char* label, std::chrono::steady_clock::duration took);

// The processor time the calling thread has used so far.
std::chrono::steady_clock::duration thread_cpu_time();

}  // namespace util

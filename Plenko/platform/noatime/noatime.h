// The library that gives every read-only open O_NOATIME (noatime.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The path of the library as this process loaded it, for a child's LD_PRELOAD; NULL when unknown.
const char* plenko_noatime_library(void);

#ifdef __cplusplus
}
#endif

#include "VipsStart.h"

#include <vips/vips.h>
// After vips.h, which it needs.
#include <malloc.h>
#include <vips/vector.h>

#include <cstring>

namespace {

// The program name vips is started with, from which it guesses its install prefix.
constexpr const char* kProgram = "plenko";

// vips_init() stores the install prefix it guesses in the environment (VIPSHOME) unless it is
// set. It starts on whichever worker thread first reads a picture, and a setenv() there while
// another thread reads the environment can crash that thread: getenv() walks an array that
// setenv() may replace and free. So the same guess is made, and stored, before main() runs,
// while the process has one thread; vips_init() then finds it and leaves the environment alone.
[[maybe_unused]] const bool kPrefixStored = vips_guess_prefix(kProgram, "VIPSHOME") != nullptr;

// libvips warns once for each HEIF picture whose colour description is a set of numbers
// (nclx) rather than a profile, which it reads as sRGB: a phone's photos, every one of them.
// That warning says nothing to act on; every other warning of the library is logged as before.
void vipsWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && std::strcmp(message, "heifload: ignoring nclx profile") == 0) return;
    g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

bool startVips() {
    // A function-local static: the first caller starts the library, every other waits for it.
    static const bool started = [] {
        if (VIPS_INIT(kProgram) != 0) return false;
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, vipsWarning, nullptr);
        // The callers decode one picture per thread; vips' own worker threads would only compete.
        vips_concurrency_set(1);
        // No operation cache, which would keep decoded pictures (and a file's old contents under
        // its name) alive between uses.
        vips_cache_set_max(0);
        // No run-time compiled vector code: liborc 0.4.33 releases a compiled program's code
        // memory without the lock that guards it, so pictures resized on several threads at
        // once corrupt the heap now and then. The plain paths are no slower for the small
        // pictures made here (vips compiles a program for every resize).
        vips_vector_set_enabled(FALSE);
        // Decoding a picture allocates and frees buffers of megabytes. glibc maps each afresh
        // and gives it back when freed, so every picture paid for page faults, and decodes on
        // several threads queued on the process's memory map: freed buffers of up to 32 MB are
        // kept for reuse instead (a cold similar-photo search took a quarter less time).
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    return started;
}

/*
 * Checks HOME before copying it, so that callers receive valid UTF-8.
 */
#include "util/home.h"

#include <cstdlib>

#include "util/utf8.h"

namespace util {

std::string home() {
    const char* h = std::getenv("HOME");
    if (!h || !valid_utf8(h)) return "/";
    return h;
}

}  // namespace util

// UTF-8 validation for texts that cross the C boundary and names the kernel gives.
#pragma once

#include <string_view>

namespace util {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);

}  // namespace util

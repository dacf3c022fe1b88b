// The user's home folder, as the classifiers and the path helpers see it.
#pragma once

#include <string>

namespace util {

// $HOME, or "/" when it is unset or not valid UTF-8. Read at every call.
std::string home();

}  // namespace util

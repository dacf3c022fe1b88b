// The one error type of the tensor layer, the weight-file reader and the tokenizer: a message that
// names what failed (the file, the array, the token). Callers pass it on unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace ml {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ml

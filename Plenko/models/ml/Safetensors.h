// The safetensors weight-file format: an 8-byte little-endian header length N, N bytes of JSON
// naming each array's element type, shape and byte span, then the arrays' bytes. Files are
// mapped, not read: a half-precision array becomes a Weight that points into the mapping, and
// packed integers (U32) stay there for a quantised weight.
// Every header field is checked (1 <= N < 100 MiB, known types, spans inside the file and
// matching their shapes, sizes without overflow) before anything is allocated from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tensor.h"
#include "Weight.h"

namespace ml::safetensors {

enum class DType { F32, F16, BF16, U32 };

// One array of a file, as its header describes it; `data` points into the mapping.
struct Entry {
    std::string name;
    DType dtype = DType::F32;
    Shape shape;
    const unsigned char* data = nullptr;
    size_t bytes = 0;
};

class File {
  public:
    // Maps and checks `path`. Errors name the file (its last path component) and what is wrong.
    static File open(const std::string& path);

    const std::string& name() const { return m_name; }
    // Every array, ordered by name.
    const std::map<std::string, Entry>& entries() const { return m_entries; }

    // The array as a weight of `store` type: halves stay in the mapping when the array is F16
    // (and 2-byte aligned), other types are converted (to halves rounding ties to even).
    Weight weight(const Entry& entry, ml::DType store = ml::DType::F16) const;
    // The array in its own type, pointing into the mapping when it is aligned (else copied).
    // Integer arrays are no weights of their own and throw.
    Weight stored(const Entry& entry) const;
    // A U32 array's words, pointing into the mapping when 4-byte aligned (else copied), and the
    // owner that keeps them valid.
    std::pair<const uint32_t*, std::shared_ptr<const void>> words(const Entry& entry) const;

  private:
    std::string m_name;
    std::shared_ptr<const void> m_mapping;
    std::map<std::string, Entry> m_entries;
};

// Checks that `have` (array name to entry) holds exactly the arrays of `want` (name and shape,
// in the model's order): the first missing array, then the first array left over, then the first
// wrong shape fails with a message that names the array and the file `file`.
void verify(const std::map<std::string, const Entry*>& have,
            const std::vector<std::pair<std::string, Shape>>& want, const std::string& file);

// An array to write: raw little-endian bytes of `dtype` for `shape`.
struct Array {
    std::string name;
    DType dtype = DType::F32;
    Shape shape;
    std::vector<unsigned char> bytes;
};

// Writes `arrays` (in the given order) to `path` in the format above; throws ml::Error.
void write(const std::string& path, const std::vector<Array>& arrays);

const char* dtype_name(DType t);

}  // namespace ml::safetensors

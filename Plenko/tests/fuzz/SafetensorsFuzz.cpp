// Safetensors headers: any file is opened or refused with ml::Error, and every array it
// accepts can be read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Error.h"
#include "Safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/plenko-safetensors-fuzz-" + std::to_string(::getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    try {
        const ml::safetensors::File file = ml::safetensors::File::open(path);
        for (const auto& [name, entry] : file.entries()) {
            if (entry.dtype == ml::safetensors::DType::U32)
                (void)file.words(entry);
            else
                (void)file.weight(entry);
        }
    } catch (const ml::Error&) {
    }
    ::unlink(path.c_str());
    return 0;
}

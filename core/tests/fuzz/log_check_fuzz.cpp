// The check of an index's write-ahead log: any bytes taken as the index's first page, its log and
// the log's index in shared memory give a verdict, and a broken log names only frames that lie
// whole inside it. An input is three parts: two 2-byte lengths (big-endian) of the file's part
// and the shared memory's part, those parts, and the log (the rest).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/log_check.h"

namespace {

std::string INDEX;  // the index's path, in a folder of the run's own

void write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/corvane-log-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    static const fs::path base(folder);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    });
    INDEX = (base / "index.sqlite").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    size_t file = static_cast<size_t>(data[0]) << 8 | data[1],
           shm = static_cast<size_t>(data[2]) << 8 | data[3];
    data += 4;
    size -= 4;
    file = std::min(file, size);
    shm = std::min(shm, size - file);
    write(INDEX, data, file);
    write(INDEX + "-shm", data + file, shm);
    const size_t log = size - file - shm;
    write(INDEX + "-wal", data + file + shm, log);

    const db::LogCheck got = db::check_log(INDEX);
    if (got.state != db::LogState::Broken) {
        if (!got.pages.empty() || !got.unapplied.empty() || got.unread != 0) __builtin_trap();
        return 0;
    }
    const uint64_t page = got.page_size;
    if (page < 512 || page > 65536 || (page & (page - 1)) != 0) __builtin_trap();
    // Each page named is read from a frame that lies whole in the log, at the place of a page.
    for (const auto& [number, at] : got.pages) {
        if (number == 0 || at < 32 + 24 || (at - 32 - 24) % (24 + page) != 0 || at + page > log)
            __builtin_trap();
        const auto unapplied = got.unapplied.find(number);
        if (unapplied != got.unapplied.end() && unapplied->second != at) __builtin_trap();
    }
    for (const auto& [number, at] : got.unapplied)
        if (got.pages.find(number) == got.pages.end()) __builtin_trap();
    return 0;
}

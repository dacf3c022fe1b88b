// BLAKE3 hashing of files for the duplicate finder: the cheap head hash that separates
// most files of equal length, and the full content hash that decides. Pure functions
// over descriptors and paths; any thread may call them at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dupes {

// The first 16 bytes of a head digest.
using Head = std::array<unsigned char, 16>;
// A whole BLAKE3 digest (default unkeyed mode, 32 bytes).
using Digest = std::array<unsigned char, 32>;

// Bytes read at each end of a file for its head.
inline constexpr size_t HEAD_BLOCK = 65536;
// Files up to this length are wholly covered by their head.
inline constexpr int64_t HEAD_COVERS = 131072;

// Bytes compared between files of one length before their heads are read: most files of
// one length that are not copies differ within their first few bytes.
inline constexpr size_t EARLY_BYTES = 4096;

// What the first bytes of a file tell.
struct Early {
    Head key;                  // digest of the first EARLY_BYTES bytes (fewer at end of file)
    std::optional<Head> head;  // the head hash, when the file ended within those bytes
};

// An incremental BLAKE3 hasher. The state is kept inline so that no allocation or
// header of the hash library leaks into callers.
class Blake3 {
  public:
    Blake3();
    void update(const void* data, size_t n);
    Digest finish() const;

  private:
    alignas(8) unsigned char m_state[1920];
};

// Reads from `fd` into `buf` until `n` bytes are in or a read returns 0 (end of file).
// Returns the count read, or nothing when any read fails (EINTR counts as a failure).
std::optional<size_t> read_full(int fd, unsigned char* buf, size_t n);

// How many files the functions below began to read while their first bytes were not in the
// page cache (or on a file system that cannot tell), over the life of the process. The
// duplicate finder reads with about one thread per core while this stays put, and adds
// threads, to keep more reads in flight, while it grows.
uint64_t uncached_reads();

// The head hash of an open file whose indexed length is `logical`: BLAKE3 over the length
// as 8 little-endian bytes, then the first 64 KiB (the first 128 KiB for files up to
// 128 KiB), then for longer files the last 64 KiB. Reads stop early at end of file and
// hash what was read. `buf` holds at least HEAD_BLOCK bytes. Nothing on a read or seek
// failure.
std::optional<Head> head_hash(int fd, int64_t logical, unsigned char* buf);

// The BLAKE3 digest of everything from the current offset of `fd` to end of file, read
// through `buf` of `buf_size` bytes. Nothing on a read failure.
std::optional<Digest> content_hash(int fd, unsigned char* buf, size_t buf_size);

// Opens `path` read-only without moving its access time and computes its head hash,
// or nothing when it cannot be opened or read.
std::optional<Head> file_head(const std::string& path, int64_t logical);

// Opens `path` read-only without moving its access time and reads its first bytes; `logical`
// is the indexed length, for the head. Nothing when it cannot be opened or read.
std::optional<Early> file_early(const std::string& path, int64_t logical);

// Opens `path` and gives the lower-case hex of its whole-content digest (64 characters),
// or nothing when it cannot be opened or read.
std::optional<std::string> file_full_hash(const std::string& path);

// Up to this indexed length, files of one length that share their first bytes are read whole,
// once each, for the value that decides whether they are copies (below).
inline constexpr int64_t ONE_PASS_UPTO = 512 << 10;

// What a file read whole tells: its head when its indexed length is at most HEAD_COVERS (the
// head then stands for its content), else its full hash as file_full_hash gives it. Neither
// when it could not be opened or read.
struct Whole {
    std::optional<Head> head;
    std::optional<std::string> full;
};

// Reads files of one indexed length `logical` (at most ONE_PASS_UPTO) one after another, each
// once, and gives what each tells, in their order: the values file_head and file_full_hash
// give. A file whose bytes are those of the first file read completely takes its value without
// being hashed, so a copy costs a comparison instead of a hash. `next(k)` is asked before file
// k is opened; false leaves it and the rest unread.
std::vector<Whole> whole_values(const std::vector<const std::string*>& paths, int64_t logical,
                                const std::function<bool(size_t)>& next);

// Lower-case hex, two digits per byte.
std::string hex(const unsigned char* bytes, size_t n);

}  // namespace dupes

#include "dupes/hash.h"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lastused/noatime.h"

namespace dupes {
namespace {

static_assert(sizeof(blake3_hasher) <= sizeof(Blake3) && alignof(blake3_hasher) <= 8,
              "Blake3 keeps the hasher state inline");

// Large sequential reads make the cost of each call vanish against the copying and hashing.
constexpr size_t FULL_BUFFER = 1 << 20;
// From this length on, one thread reads while another hashes: copying from the page cache
// costs about as much as hashing, so overlapping them nearly halves the time.
constexpr off_t PIPELINE_FROM = 32 << 20;
constexpr size_t PIPELINE_BUFFERS = 4;
constexpr size_t PIPELINE_SLOT = 256 << 10;

std::atomic<uint64_t> UNCACHED{0};

// read_full, whose first read takes only bytes already in the page cache; when it cannot take
// them all and the file goes on, the file counts towards uncached_reads. A file system that
// cannot read that way counts as well, so that reading there keeps many threads. (A read that
// finds a page missing starts reading it from the disk, as the advice given for the file
// has it, so the advice comes first.)
std::optional<size_t> read_counted(int fd, unsigned char* buf, size_t n) {
    iovec v{buf, n};
    const ssize_t r = ::preadv2(fd, &v, 1, -1, RWF_NOWAIT);
    const size_t got = r < 0 ? 0 : static_cast<size_t>(r);
    if (got == n) return got;
    if (r < 0) UNCACHED.fetch_add(1, std::memory_order_relaxed);
    auto rest = read_full(fd, buf + got, n - got);
    if (!rest) return std::nullopt;
    if (r >= 0 && *rest > 0) UNCACHED.fetch_add(1, std::memory_order_relaxed);
    return got + *rest;
}

// Counts the file towards uncached_reads when the byte at `offset` is not in the page cache
// (or the file system cannot tell); the file's offset does not move.
void probe_cached(int fd, off_t offset) {
    unsigned char byte;
    iovec v{&byte, 1};
    if (::preadv2(fd, &v, 1, offset, RWF_NOWAIT) < 0) UNCACHED.fetch_add(1, std::memory_order_relaxed);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// What a thread reads into: one buffer of each kind, kept for the thread's life, since the
// pool's threads read many files and would otherwise allocate for each.
enum class Buf { head, full, whole, whole_ref };

unsigned char* thread_buffer(Buf kind) {
    static constexpr size_t SIZES[] = {HEAD_BLOCK, FULL_BUFFER, ONE_PASS_UPTO + 1, ONE_PASS_UPTO + 1};
    thread_local std::unique_ptr<unsigned char[]> bufs[std::size(SIZES)];
    auto& b = bufs[static_cast<size_t>(kind)];
    if (!b) b.reset(new unsigned char[SIZES[static_cast<size_t>(kind)]]);
    return b.get();
}

// Hashes from the current offset to end of file with a reader thread filling a ring of
// buffers ahead of the hasher. The inner value is empty on a read failure; the outer one
// when no thread could be started, and then nothing was read.
std::optional<std::optional<Digest>> pipelined_hash(int fd) {
    struct Slot {
        std::unique_ptr<unsigned char[]> data{new unsigned char[PIPELINE_SLOT]};
        size_t len = 0;
    };
    std::vector<Slot> slots(PIPELINE_BUFFERS);
    std::mutex m;
    std::condition_variable cv;
    size_t filled = 0, hashed = 0;  // slots handed over and slots given back, counted forever
    bool ended = false, failed = false;

    auto read_ahead = [&] {
        for (size_t k = 0;; ++k) {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return k - hashed < PIPELINE_BUFFERS; });
            }
            Slot& s = slots[k % PIPELINE_BUFFERS];
            ssize_t r = ::read(fd, s.data.get(), PIPELINE_SLOT);
            std::lock_guard lock(m);
            if (r <= 0) {
                failed = r < 0;
                ended = true;
            } else {
                s.len = static_cast<size_t>(r);
                filled = k + 1;
            }
            cv.notify_all();
            if (r <= 0) return;
        }
    };
    std::thread reader;
    try {
        reader = std::thread(read_ahead);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    Blake3 h;
    for (size_t k = 0;; ++k) {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return filled > k || ended; });
            if (filled <= k) break;  // ended, and every slot was hashed
        }
        const Slot& s = slots[k % PIPELINE_BUFFERS];
        h.update(s.data.get(), s.len);
        std::lock_guard lock(m);
        hashed = k + 1;
        cv.notify_all();
    }
    reader.join();
    if (failed) return std::optional<Digest>();
    return std::optional<Digest>(h.finish());
}

}  // namespace

Blake3::Blake3() {
    // The library probes the CPU on its first compression and keeps the answer in a plain
    // global, so hashers started on several threads at once would all write it. The first
    // hasher probes once, here, and every later one is ordered after that probe.
    static const bool probed = [] {
        blake3_hasher h;
        blake3_hasher_init(&h);
        uint8_t out[BLAKE3_OUT_LEN];
        blake3_hasher_finalize(&h, out, sizeof out);
        return true;
    }();
    (void)probed;
    blake3_hasher_init(reinterpret_cast<blake3_hasher*>(m_state));
}

void Blake3::update(const void* data, size_t n) {
    blake3_hasher_update(reinterpret_cast<blake3_hasher*>(m_state), data, n);
}

Digest Blake3::finish() const {
    Digest d;
    blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(m_state), d.data(), d.size());
    return d;
}

uint64_t uncached_reads() {
    return UNCACHED.load(std::memory_order_relaxed);
}

std::optional<size_t> read_full(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

namespace {

// A head hasher that has taken the length.
Blake3 head_start(int64_t logical) {
    Blake3 h;
    const uint64_t len = static_cast<uint64_t>(logical);
    unsigned char prefix[8];
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<unsigned char>(len >> (8 * i));
    h.update(prefix, sizeof prefix);
    return h;
}

Head first16(const Blake3& h) {
    Digest d = h.finish();
    Head out;
    std::memcpy(out.data(), d.data(), out.size());
    return out;
}

}  // namespace

std::optional<Head> head_hash(int fd, int64_t logical, unsigned char* buf) {
    Blake3 h = head_start(logical);

    auto block = [&]() -> bool {
        auto n = read_full(fd, buf, HEAD_BLOCK);
        if (!n) return false;
        h.update(buf, *n);
        return true;
    };
    if (!block()) return std::nullopt;
    if (logical > static_cast<int64_t>(HEAD_BLOCK) && logical <= HEAD_COVERS) {
        if (!block()) return std::nullopt;
    } else if (logical > HEAD_COVERS) {
        if (::lseek(fd, static_cast<off_t>(logical - static_cast<int64_t>(HEAD_BLOCK)), SEEK_SET) < 0)
            return std::nullopt;
        if (!block()) return std::nullopt;
    }
    return first16(h);
}

std::optional<Digest> content_hash(int fd, unsigned char* buf, size_t buf_size) {
    Blake3 h;
    for (;;) {
        ssize_t r = ::read(fd, buf, buf_size);
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        h.update(buf, static_cast<size_t>(r));
    }
    return h.finish();
}

std::optional<Head> file_head(const std::string& path, int64_t logical) {
    Fd f{lastused::open_noatime(path.c_str(), O_RDONLY)};
    if (f.fd < 0) return std::nullopt;
    // Only two small blocks of a long file are wanted: read-ahead past them would cost
    // disk time for bytes nobody reads. Its last bytes tell whether it is read from the disk
    // (the first may have been read to compare them).
    if (logical > HEAD_COVERS) {
        (void)::posix_fadvise(f.fd, 0, 0, POSIX_FADV_RANDOM);
        probe_cached(f.fd, static_cast<off_t>(logical - 1));
    }
    return head_hash(f.fd, logical, thread_buffer(Buf::head));
}

std::optional<Early> file_early(const std::string& path, int64_t logical) {
    Fd f{lastused::open_noatime(path.c_str(), O_RDONLY)};
    if (f.fd < 0) return std::nullopt;
    // Only the first page is wanted: read-ahead would fetch the rest of most files, which
    // most of them never need.
    (void)::posix_fadvise(f.fd, 0, 0, POSIX_FADV_RANDOM);
    // A file indexed as ending within the compared bytes is read one byte further, which
    // tells whether it still ends there and its head is known.
    const bool may_end = logical <= static_cast<int64_t>(EARLY_BYTES);
    unsigned char buf[EARLY_BYTES + 1];
    auto n = read_counted(f.fd, buf, may_end ? EARLY_BYTES + 1 : EARLY_BYTES);
    if (!n) return std::nullopt;
    Early out;
    Blake3 key;
    key.update(buf, std::min(*n, EARLY_BYTES));
    out.key = first16(key);
    if (*n < EARLY_BYTES || (may_end && *n == EARLY_BYTES)) {
        // Every reading of the head stops at the end of the file, so these bytes are all
        // it would hash.
        Blake3 h = head_start(logical);
        h.update(buf, *n);
        out.head = first16(h);
    }
    return out;
}

std::optional<std::string> file_full_hash(const std::string& path) {
    Fd f{lastused::open_noatime(path.c_str(), O_RDONLY)};
    if (f.fd < 0) return std::nullopt;
    (void)::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    const bool stated = ::fstat(f.fd, &st) == 0;
    // The middle of the file tells whether it is read from the disk: its ends may have been
    // read for its head.
    probe_cached(f.fd, stated ? st.st_size / 2 : 0);
    std::optional<Digest> d;
    if (stated && st.st_size >= PIPELINE_FROM) {
        if (auto piped = pipelined_hash(f.fd))
            d = *piped;
        else
            d = content_hash(f.fd, thread_buffer(Buf::full), FULL_BUFFER);
    } else {
        d = content_hash(f.fd, thread_buffer(Buf::full), FULL_BUFFER);
    }
    if (!d) return std::nullopt;
    return hex(d->data(), d->size());
}

std::vector<Whole> whole_values(const std::vector<const std::string*>& paths, int64_t logical,
                                const std::function<bool(size_t)>& next) {
    std::vector<Whole> out(paths.size());
    const bool covered = logical <= HEAD_COVERS;
    // A head hashes at most its blocks; a full hash everything, and one byte past the indexed
    // length tells a file that grew since.
    const size_t cap = !covered                         ? static_cast<size_t>(logical) + 1
                       : logical <= int64_t{HEAD_BLOCK} ? HEAD_BLOCK
                                                        : static_cast<size_t>(HEAD_COVERS);
    unsigned char* const ref = thread_buffer(Buf::whole_ref);
    unsigned char* const buf = thread_buffer(Buf::whole);
    std::optional<size_t> ref_len;  // the bytes in `ref`, once a file was read completely
    size_t ref_k = 0;
    for (size_t k = 0; k < paths.size() && next(k); ++k) {
        Fd f{lastused::open_noatime(paths[k]->c_str(), O_RDONLY)};
        if (f.fd < 0) continue;
        if (!covered) (void)::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        unsigned char* const into = ref_len ? buf : ref;
        auto n = read_counted(f.fd, into, cap);
        if (!n) continue;
        const bool complete = covered || *n < cap;
        if (ref_len && complete && *n == *ref_len && std::memcmp(into, ref, *n) == 0) {
            out[k] = out[ref_k];
            continue;
        }
        if (covered) {
            Blake3 h = head_start(logical);
            h.update(into, *n);
            out[k].head = first16(h);
        } else {
            Blake3 h;
            h.update(into, *n);
            ssize_t r = 0;  // the rest of a file that grew since it was indexed
            while (!complete && (r = ::read(f.fd, into, cap)) > 0) h.update(into, static_cast<size_t>(r));
            if (r < 0) continue;
            const Digest d = h.finish();
            out[k].full = hex(d.data(), d.size());
        }
        if (!ref_len && complete) {
            ref_len = *n;
            ref_k = k;
        }
    }
    return out;
}

std::string hex(const unsigned char* bytes, size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = DIGITS[bytes[i] >> 4];
        s[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
    return s;
}

}  // namespace dupes

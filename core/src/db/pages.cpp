#include "db/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/own_files.h"

namespace db::pages {
namespace {

constexpr unsigned char MAGIC[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                     'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr size_t HEADER = 100;        // the file header, at the start of page 1
constexpr size_t MAX_COLUMNS = 2000;  // SQLite's own limit on a table's columns
constexpr uint8_t TABLE_LEAF = 0x0d;

uint32_t be16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A variable-length integer of SQLite's files (one to nine bytes, big-endian, seven bits a byte
// but for the ninth, which gives eight) at `pos`, read no further than `end`.
bool varint(const unsigned char* b, size_t& pos, size_t end, uint64_t& v) {
    v = 0;
    for (int i = 0; i < 9; ++i) {
        if (pos >= end) return false;
        const unsigned char c = b[pos++];
        if (i == 8) {
            v = v << 8 | c;
            return true;
        }
        v = v << 7 | (c & 0x7f);
        if (!(c & 0x80)) return true;
    }
    return true;
}

bool power_of_two_page(uint64_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The bytes of a value of serial type `t`; false for the two reserved types.
bool content_size(uint64_t t, uint64_t& size) {
    static constexpr uint64_t FIXED[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (t < 10) {
        size = FIXED[t];
        return true;
    }
    if (t < 12) return false;
    size = (t - 12) / 2;
    return true;
}

Param value_of(uint64_t t, const unsigned char* p, uint64_t size) {
    if (t == 0) return nullptr;
    if (t == 8) return int64_t{0};
    if (t == 9) return int64_t{1};
    if (t <= 7) {
        uint64_t u = 0;
        for (uint64_t i = 0; i < size; ++i) u = u << 8 | p[i];
        if (t == 7) {
            double d;
            std::memcpy(&d, &u, sizeof d);
            return d;
        }
        // Sign-extends the value's top byte.
        if (size < 8 && (p[0] & 0x80)) u |= ~uint64_t{0} << (8 * size);
        return static_cast<int64_t>(u);
    }
    if (t % 2 == 0) return Blob(p, p + size);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
}

// The values of a record: its header (its own size, then a serial type for each column) and
// the columns' contents, which must take up the payload exactly.
bool record(const std::vector<unsigned char>& payload, std::vector<Param>& out) {
    const unsigned char* b = payload.data();
    const size_t n = payload.size();
    size_t pos = 0;
    uint64_t header = 0;
    if (!varint(b, pos, n, header) || header < pos || header > n) return false;
    std::vector<uint64_t> types;
    while (pos < header) {
        uint64_t t = 0;
        if (!varint(b, pos, static_cast<size_t>(header), t) || types.size() == MAX_COLUMNS) return false;
        types.push_back(t);
    }
    uint64_t at = header;
    for (uint64_t t : types) {
        uint64_t size = 0;
        if (!content_size(t, size) || size > n - at) return false;
        out.push_back(value_of(t, b + at, size));
        at += size;
    }
    return at == n;
}

// The rest of a payload from its chain of overflow pages: each begins with the number of the
// next and holds usable - 4 bytes of the payload.
bool overflow(const ReadAt& read, const Layout& l, uint64_t first, uint64_t remaining,
              std::vector<unsigned char>& payload) {
    const uint64_t per = l.usable - 4;
    std::vector<unsigned char> page(l.usable);
    uint64_t next = first;
    while (remaining > 0) {
        if (next < 2 || next > l.pages) return false;
        const uint64_t offset = (next - 1) * l.page_size;
        const uint64_t take = std::min(remaining, per);
        if (offset + 4 + take > l.file_size || !read(offset, static_cast<size_t>(4 + take), page.data()))
            return false;
        payload.insert(payload.end(), page.begin() + 4, page.begin() + 4 + static_cast<ptrdiff_t>(take));
        remaining -= take;
        next = be32(page.data());
    }
    return true;
}

// Whether the page at `offset` begins as a b-tree page: a known type, and a cell pointer array
// that fits the page and points into it past its own end. Reads the header and the pointers.
bool looks_like_btree(const ReadAt& read, uint64_t offset, uint32_t page_size) {
    unsigned char head[12];
    if (!read(offset, sizeof head, head)) return false;
    const uint8_t type = head[0];
    if (type != 0x02 && type != 0x05 && type != 0x0a && type != TABLE_LEAF) return false;
    const size_t header = type == 0x02 || type == 0x05 ? 12 : 8;
    const uint32_t cells = be16(head + 3);
    const uint32_t content = be16(head + 5) == 0 ? 65536 : be16(head + 5);
    const size_t end = header + 2 * static_cast<size_t>(cells);
    if (cells == 0 || end > page_size || content < end || content > page_size || head[7] > 60) return false;
    std::vector<unsigned char> pointers(2 * cells);
    if (!read(offset + header, pointers.size(), pointers.data())) return false;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t at = be16(pointers.data() + 2 * i);
        if (at < content || at >= page_size) return false;
    }
    return true;
}

// The page size of a file whose header is gone, from how many of its pages (but the first)
// begin as b-tree pages at each size. Every b-tree page begins at a multiple of a fraction of
// the true size too, so all sizes up to the true one find about as many; a multiple of it
// finds only the pages that begin at its own multiples. The largest size that finds nearly as
// many as the most any finds is taken; 0 when no size finds one. Each size looks at a sample
// of its pages, spread over the file, and the count is estimated from it.
uint32_t guess_page_size(const ReadAt& read, uint64_t file_size) {
    constexpr uint64_t SAMPLES = 512;  // pages looked at for each size
    double best = 0;
    std::vector<std::pair<uint32_t, double>> found;
    for (uint32_t size = 512; size <= 65536; size *= 2) {
        const uint64_t pages = file_size / size;
        if (pages < 2) break;
        const uint64_t step = std::max<uint64_t>(1, (pages - 1) / SAMPLES);
        uint64_t looked = 0, hits = 0;
        for (uint64_t p = 2; p <= pages && looked < SAMPLES; p += step, ++looked)
            hits += looks_like_btree(read, (p - 1) * size, size);
        const double estimate =
            looked ? static_cast<double>(hits) * static_cast<double>(pages - 1) / static_cast<double>(looked)
                   : 0;
        found.emplace_back(size, estimate);
        best = std::max(best, estimate);
    }
    if (best == 0) return 0;
    uint32_t size = 0;
    for (const auto& [s, estimate] : found)
        if (estimate >= 0.75 * best) size = s;
    return size;
}

}  // namespace

File::File(const std::string& path) : m_fd(open_unlocked(path, O_RDONLY | O_NONBLOCK)) {
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode))
        m_size = static_cast<uint64_t>(st.st_size);
}

File::File(sqlite3* c) {
    sqlite3_file* f = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(c, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods ||
        f->pMethods->xFileSize(f, &size) != SQLITE_OK || size <= 0)
        return;
    m_sqlite = f;
    m_size = static_cast<uint64_t>(size);
}

File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

bool File::read(uint64_t offset, size_t n, unsigned char* out) const {
    if (m_size == 0) return false;
    if (m_sqlite)
        return offset + n <= m_size &&
               m_sqlite->pMethods->xRead(m_sqlite, out, static_cast<int>(n),
                                         static_cast<sqlite3_int64>(offset)) == SQLITE_OK;
    while (n > 0) {
        const ssize_t got = ::pread(m_fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

ReadAt File::reader() const {
    return [this](uint64_t offset, size_t n, unsigned char* out) { return read(offset, n, out); };
}

ReadAt overlay(ReadAt file, ReadAt other, uint32_t page_size, std::map<uint64_t, uint64_t> moved) {
    return [file = std::move(file), other = std::move(other), page_size, moved = std::move(moved)](
               uint64_t offset, size_t n, unsigned char* out) {
        while (n > 0) {
            const uint64_t within = offset % page_size;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, page_size - within));
            const auto it = moved.find(offset / page_size + 1);
            if (!(it == moved.end() ? file(offset, take, out) : other(it->second + within, take, out)))
                return false;
            offset += take;
            out += take;
            n -= take;
        }
        return true;
    };
}

std::optional<Layout> layout(const ReadAt& read, uint64_t file_size) {
    unsigned char head[HEADER];
    if (file_size >= HEADER && read(0, HEADER, head) && std::memcmp(head, MAGIC, sizeof MAGIC) == 0) {
        const uint32_t given = be16(head + 16);
        const uint32_t size = given == 1 ? 65536 : given;
        const uint32_t encoding = be32(head + 56);
        // Text is read as UTF-8, the encoding of every index.
        if (power_of_two_page(size) && size - head[20] >= 480 && encoding <= 1)
            return Layout{size, size - head[20], (file_size + size - 1) / size, file_size, true};
    }
    const uint32_t size = guess_page_size(read, file_size);
    if (size == 0) return std::nullopt;
    return Layout{size, size, (file_size + size - 1) / size, file_size, false};
}

std::optional<Leaf> leaf(const ReadAt& read, const Layout& l, uint64_t pgno, size_t max_payload) {
    if (pgno < 1 || pgno > l.pages || !power_of_two_page(l.page_size) || l.usable < 480 ||
        l.usable > l.page_size)
        return std::nullopt;
    const uint64_t offset = (pgno - 1) * l.page_size;
    if (offset >= l.file_size) return std::nullopt;
    // A page the file's end cuts short is read as far as it goes.
    const size_t have = static_cast<size_t>(std::min<uint64_t>(l.usable, l.file_size - offset));
    const size_t h = pgno == 1 ? HEADER : 0;
    unsigned char type = 0;
    if (have < h + 8 || !read(offset + h, 1, &type) || type != TABLE_LEAF) return std::nullopt;
    std::vector<unsigned char> page(have);
    if (!read(offset, have, page.data())) return std::nullopt;
    const unsigned char* b = page.data();
    if (b[h] != TABLE_LEAF) return std::nullopt;
    const uint32_t cells = be16(b + h + 3);
    const size_t pointers_end = h + 8 + 2 * static_cast<size_t>(cells);
    if (pointers_end > have) return std::nullopt;

    const size_t u = l.usable;
    const size_t max_local = u - 35;
    const size_t min_local = (u - 12) * 32 / 255 - 23;
    Leaf out;
    for (uint32_t i = 0; i < cells; ++i) {
        size_t pos = be16(b + h + 8 + 2 * i);
        uint64_t size = 0, key = 0;
        if (pos < pointers_end || !varint(b, pos, have, size) || !varint(b, pos, have, key) ||
            size > max_payload) {
            ++out.unread;
            continue;
        }
        size_t local = static_cast<size_t>(size);
        if (size > max_local) {
            const size_t k = min_local + static_cast<size_t>((size - min_local) % (u - 4));
            local = k <= max_local ? k : min_local;
        }
        const bool spills = local < size;
        if (local > have - pos || (spills && have - pos - local < 4)) {
            ++out.unread;
            continue;
        }
        std::vector<unsigned char> payload(b + pos, b + pos + local);
        if (spills && !overflow(read, l, be32(b + pos + local), size - local, payload)) {
            ++out.unread;
            continue;
        }
        Row row{static_cast<int64_t>(key), {}};
        if (!record(payload, row.values)) {
            ++out.unread;
            continue;
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

std::vector<bool> free_pages(const ReadAt& read, const Layout& l) {
    std::vector<bool> free(static_cast<size_t>(l.pages) + 1, false);
    if (!l.from_header) return free;
    unsigned char head[HEADER];
    if (!read(0, HEADER, head)) return free;
    // A trunk page: the next trunk, the count of leaf pages it lists, their numbers.
    std::vector<unsigned char> trunk(l.usable);
    uint64_t listed = 0;
    for (uint64_t t = be32(head + 32); t >= 2 && t <= l.pages && !free[t] && listed <= l.pages;) {
        free[t] = true;
        ++listed;
        const uint64_t offset = (t - 1) * l.page_size;
        if (offset + l.usable > l.file_size || !read(offset, l.usable, trunk.data())) break;
        const uint64_t count = std::min<uint64_t>(be32(trunk.data() + 4), l.usable / 4 - 2);
        for (uint64_t i = 0; i < count; ++i)
            if (const uint64_t p = be32(trunk.data() + 8 + 4 * i); p >= 1 && p <= l.pages) {
                free[p] = true;
                ++listed;
            }
        t = be32(trunk.data());
    }
    return free;
}

}  // namespace db::pages

#include "db/log_check.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "db/alone.h"
#include "db/pages.h"
#include "db/schema.h"

namespace db {
namespace {

// The log's layout: a 32-byte header (magic, version, page size, checkpoint count, two salts and
// the header's checksum), then frames of a 24-byte header (page number, the file's size in pages
// for the last frame of a transaction and 0 for the others, the salts, the running checksum) and
// the page. The magic's low bit tells the byte order of the checksum's words.
constexpr uint32_t LOG_MAGIC = 0x377f0682;
constexpr uint32_t LOG_VERSION = 3007000;
constexpr size_t LOG_HEADER = 32;
constexpr size_t FRAME_HEADER = 24;
constexpr unsigned char FILE_MAGIC[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                          'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

struct Sum {
    uint32_t a = 0, b = 0;
    bool operator==(const Sum&) const = default;
};

// The log's running checksum of `n` bytes (a multiple of 8) from `s`.
Sum checksum(bool big_endian, const unsigned char* p, size_t n, Sum s) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint32_t x = big_endian ? be32(p + i) : le32(p + i);
        const uint32_t y = big_endian ? be32(p + i + 4) : le32(p + i + 4);
        s.a += x + s.b;
        s.b += y + s.a;
    }
    return s;
}

bool power_of_two_page(uint32_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The tests' hook; never destroyed, as a check may run while the process exits.
struct Hook {
    std::mutex mutex;
    std::function<void(uint64_t)> fn;  // guarded by mutex
};
Hook& hook() {
    static Hook* const h = new Hook;
    return *h;
}
std::atomic<bool> HOOKED{false};

void before_frame(uint64_t frame) {
    if (!HOOKED.load(std::memory_order_acquire)) return;
    std::lock_guard lock(hook().mutex);
    if (hook().fn) hook().fn(frame);
}

struct Frame {
    uint32_t page = 0;
    uint32_t commit = 0;  // the file's size in pages after a transaction's last frame; else 0
    uint32_t salt[2] = {0, 0};
    Sum stored;
    bool sums = false;         // whether its checksum follows from the frame before it
    bool header = false;       // a frame of page 1 that is an SQLite file's header
    bool foreign_top = false;  // a frame of page 1 that is no header of this index
    uint32_t id = 0;           // of a frame of page 1: the id its header carries
};

struct Header {
    bool sound = false;
    bool big_endian = false;
    uint32_t page_size = 0;
    uint32_t salt[2] = {0, 0};
    Sum stored;
};

Header header_of(const unsigned char* h) {
    Header out;
    const uint32_t magic = be32(h);
    out.big_endian = magic & 1;
    out.page_size = be32(h + 8);
    out.salt[0] = be32(h + 16);
    out.salt[1] = be32(h + 20);
    out.stored = {be32(h + 24), be32(h + 28)};
    out.sound = (magic & ~1u) == LOG_MAGIC && be32(h + 4) == LOG_VERSION &&
                power_of_two_page(out.page_size) && checksum(out.big_endian, h, 24, {}) == out.stored;
    return out;
}

// Every whole frame of the log, each checked against the one before it (the first against the
// header), in the given byte order. `marks` are the application ids a first page may carry.
std::vector<Frame> frames_of(const pages::File& log, uint32_t page_size, bool big_endian, Sum first,
                             const int32_t marks[2]) {
    std::vector<Frame> out;
    const uint64_t size = FRAME_HEADER + page_size;
    const uint64_t count = log.size() < LOG_HEADER ? 0 : (log.size() - LOG_HEADER) / size;
    std::vector<unsigned char> buf(size);
    out.reserve(count);
    Sum before = first;
    for (uint64_t i = 0; i < count; ++i) {
        before_frame(i);
        if (!log.read(LOG_HEADER + i * size, size, buf.data())) break;
        const unsigned char* b = buf.data();
        Frame f;
        f.page = be32(b);
        f.commit = be32(b + 4);
        f.salt[0] = be32(b + 8);
        f.salt[1] = be32(b + 12);
        f.stored = {be32(b + 16), be32(b + 20)};
        const Sum sum = checksum(big_endian, b + FRAME_HEADER, page_size, checksum(big_endian, b, 8, before));
        f.sums = f.page != 0 && sum == f.stored;
        if (f.page == 1) {
            const unsigned char* top = b + FRAME_HEADER;
            const auto mark = static_cast<int32_t>(be32(top + 68));
            f.header = std::memcmp(top, FILE_MAGIC, sizeof FILE_MAGIC) == 0;
            f.foreign_top = !f.header || (mark != marks[0] && mark != marks[1]);
            f.id = be32(top + 60);
        }
        before = f.stored;
        out.push_back(f);
    }
    return out;
}

bool same_salt(const Frame& f, const uint32_t salt[2]) {
    return f.salt[0] == salt[0] && f.salt[1] == salt[1];
}

// The frames of the log that its index in shared memory ("<path>-shm") counts as committed,
// when that index is one of this log (its salts) left by processes that have all ended: SQLite
// counts a frame there only once it is written, so a log that holds fewer has lost some. While
// a process has the index open its index of the log is live (it may be rebuilt under the
// reading), and is not read. Nothing when the index is missing, in use or not whole.
std::optional<uint32_t> committed_frames(const std::string& path, uint32_t page_size,
                                         const unsigned char salt[8]) {
    const std::string shm = path + "-shm";
    struct stat st {};
    if (::stat(shm.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!Alone::now(path)) return std::nullopt;
    // Two copies of a 48-byte header, in the byte order of the machine, then the checkpoint's
    // record.
    unsigned char h[96];
    {
        const pages::File file(shm);
        if (file.size() < sizeof h || !file.read(0, sizeof h, h)) return std::nullopt;
    }
    if (std::memcmp(h, h + 48, 48) != 0) return std::nullopt;
    uint32_t version = 0, max_frame = 0;
    uint16_t page = 0;
    std::memcpy(&version, h, 4);
    std::memcpy(&page, h + 14, 2);
    std::memcpy(&max_frame, h + 16, 4);
    const bool big = std::endian::native == std::endian::big;
    const Sum stored = {big ? be32(h + 40) : le32(h + 40), big ? be32(h + 44) : le32(h + 44)};
    const uint32_t size = page == 1 ? 65536 : page;
    if (version != LOG_VERSION || h[12] != 1 || size != page_size || std::memcmp(h + 32, salt, 8) != 0 ||
        checksum(big, h, 40, {}) != stored)
        return std::nullopt;
    return max_frame;
}

// Whether the log's frames (`sound`: those whose own checksum holds; the others may be anything)
// were written for another file than the one whose id is `file_id` (0 for none): a frame of the
// first page that is no header of an SQLite file; for a file with an id, none of its frames of
// the first page that carries its mark and its id (every transaction of the index's writers
// carries both); for one without (made by older code), a frame of the first page without the
// index's mark. Frames of the first page that carry another id or mark beside one with the
// file's own were written by another program on the index's own log (a tool that set the header's
// user version): the index's writers put the id back in their next transaction.
bool written_elsewhere(const std::vector<Frame>& frames, const std::vector<bool>& sound, size_t end,
                       uint32_t file_id) {
    bool seen = false;
    for (size_t i = 0; i < end && i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (!sound[i] || f.page != 1) continue;
        if (!f.header) return true;
        if (file_id == 0 && f.foreign_top) return true;
        if (!f.foreign_top && f.id == file_id) seen = true;
    }
    return file_id != 0 && end > 0 && !seen;
}

// The id of the index at `path` as its file holds it, read without the log and without a lock:
// the one kept in `meta`, or, in a file that keeps none there yet (made before it was kept there,
// or its row so far only in the log), `header`, the one its header carries.
uint32_t id_of_file(const std::string& path, uint32_t header) {
    sqlite3* c = nullptr;
    uint32_t id = header;
    const std::string sql =
        std::string("SELECT CAST(v AS INTEGER) FROM meta WHERE k = '") + INDEX_ID_KEY + "'";
    if (sqlite3_open_v2(immutable_uri(path).c_str(), &c,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const int64_t kept = sqlite3_column_int64(st, 0);
            if (kept > 0 && kept <= INT32_MAX) id = static_cast<uint32_t>(kept);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(c);
    return id;
}

// One reading of the log; nothing when there is none to check.
std::optional<LogCheck> check_once(const std::string& path) {
    unsigned char top[100] = {};
    uint32_t file_page = 0, file_id = 0;
    int32_t marks[2] = {APPLICATION_ID, APPLICATION_ID};
    {
        const pages::File file(path);
        if (file.size() >= sizeof top && file.read(0, sizeof top, top) &&
            std::memcmp(top, FILE_MAGIC, sizeof FILE_MAGIC) == 0) {
            const uint32_t given = static_cast<uint32_t>(top[16]) << 8 | top[17];
            file_page = given == 1 ? 65536 : given;
            marks[1] = static_cast<int32_t>(be32(top + 68));
            if (marks[1] == APPLICATION_ID) file_id = id_of_file(path, be32(top + 60));
        }
    }
    const pages::File log(path + "-wal");
    unsigned char h[LOG_HEADER];
    if (log.size() < LOG_HEADER || !log.read(0, LOG_HEADER, h)) return std::nullopt;
    const Header head = header_of(h);
    // A log whose header is gone is read at the file's page size, its salts those of the
    // first two frames that chain; SQLite applies none of it.
    const uint32_t page_size = head.sound ? head.page_size : file_page;
    if (!power_of_two_page(page_size)) return std::nullopt;
    std::vector<Frame> frames;
    uint32_t salt[2] = {head.salt[0], head.salt[1]};
    if (head.sound) {
        frames = frames_of(log, page_size, head.big_endian, head.stored, marks);
    } else {
        bool found = false;
        for (bool big : {false, true}) {
            frames = frames_of(log, page_size, big, {}, marks);
            for (size_t i = 1; i < frames.size() && !found; ++i)
                if (frames[i].sums && frames[i].salt[0] == frames[i - 1].salt[0] &&
                    frames[i].salt[1] == frames[i - 1].salt[1]) {
                    salt[0] = frames[i].salt[0];
                    salt[1] = frames[i].salt[1];
                    found = true;
                }
            if (found) break;
        }
        if (!found) return std::nullopt;
    }
    const size_t n = frames.size();
    // Whether frame i chains: the log's salts, and the checksum from the frame before. Its bytes
    // are then the ones written.
    auto chains = [&](size_t i) {
        return i < n && frames[i].sums && same_salt(frames[i], salt) &&
               (i == 0 || same_salt(frames[i - 1], salt));
    };
    // The frames SQLite takes: those that chain from the header on, up to the last commit.
    size_t run = 0;
    if (head.sound)
        while (run < n && chains(run)) ++run;
    size_t applied = 0;
    for (size_t i = 0; i < run; ++i)
        if (frames[i].commit != 0) applied = i + 1;
    // Past the break, a frame is readable when it chains, or when the next one chains from it
    // (which vouches for its checksum) and nothing tells that its bytes are not the ones written:
    // a frame that does not chain from a frame whose checksum holds was torn. The frames after
    // the last readable commit are of a transaction that never ended (cut short, or rolled
    // back) and count for nothing.
    std::vector<bool> sound(n, false), readable(n, false);
    for (size_t i = 0; i < n; ++i) sound[i] = i < run || chains(i);
    for (size_t i = 0; i < n; ++i) {
        const bool after_sound = i == 0 ? head.sound : sound[i - 1];
        readable[i] =
            sound[i] || (frames[i].page != 0 && same_salt(frames[i], salt) && chains(i + 1) && !after_sound);
    }
    size_t last_commit = 0;
    for (size_t i = run; i < n; ++i)
        if (readable[i] && frames[i].commit != 0) last_commit = i + 1;
    // A log cut short: its index in shared memory counts committed frames that are not there.
    if (head.sound)
        if (const auto committed = committed_frames(path, page_size, h + 16);
            committed && *committed > applied)
            last_commit = std::max<size_t>(last_commit, *committed);
    const size_t end = std::max(applied, last_commit);

    LogCheck out;
    out.page_size = page_size;
    out.frames = end;
    if (written_elsewhere(frames, sound, end, file_id)) out.state = LogState::Foreign;
    if (head.sound && end > 0 && file_page != 0 && head.page_size != file_page) out.state = LogState::Foreign;
    if (out.state == LogState::Foreign || end == applied) return out;

    out.state = LogState::Broken;
    const uint64_t frame_size = FRAME_HEADER + page_size;
    // The frames a cut took away are unread too.
    if (end > n) out.unread = end - n;
    for (size_t i = 0; i < end && i < n; ++i) {
        if (!readable[i]) {
            if (i >= run) ++out.unread;
            continue;
        }
        const uint64_t at = LOG_HEADER + i * frame_size + FRAME_HEADER;
        out.pages[frames[i].page] = at;
        if (i >= applied) out.unapplied[frames[i].page] = at;
    }
    return out;
}

}  // namespace

const char* name(LogState state) {
    switch (state) {
        case LogState::Sound:
            return "Sound";
        case LogState::Broken:
            return "Broken";
        case LogState::Foreign:
            return "Foreign";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, LogState state) {
    return out << name(state);
}

void on_log_frame_read(std::function<void(uint64_t frame)> fn) {
    std::lock_guard lock(hook().mutex);
    hook().fn = std::move(fn);
    HOOKED.store(static_cast<bool>(hook().fn), std::memory_order_release);
}

LogCheck check_log(const std::string& path) {
    auto first = check_once(path);
    if (!first) return {};
    if (first->state != LogState::Broken) return *first;
    // A frame read while it was being written breaks the chain with whole frames after it; a
    // second reading, after those, finds it whole. Only the same break twice is damage.
    auto again = check_once(path);
    if (!again || again->state != LogState::Broken || again->pages != first->pages) return {};
    return *again;
}

}  // namespace db

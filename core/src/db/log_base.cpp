#include "db/log_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "db/own_files.h"

namespace db {
namespace {

// The note: one line of text at the start of the lock file, padded to a fixed length so that a
// shorter one overwrites a longer one whole.
constexpr size_t NOTE_SIZE = 160;
constexpr uint32_t LOG_MAGIC = 0x377f0682;

uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Base {
    uint32_t salt[2] = {0, 0};
    struct stat file {};
};

// The salts of a log's 32-byte header `h`; nothing when it is no log's header.
std::optional<Base> salts_of(const unsigned char* h) {
    if ((be32(h) & ~1u) != LOG_MAGIC) return std::nullopt;
    Base out;
    out.salt[0] = be32(h + 16);
    out.salt[1] = be32(h + 20);
    return out;
}

std::string text_of(const Base& b) {
    const struct stat& s = b.file;
    char line[NOTE_SIZE];
    std::snprintf(line, sizeof line, "log-base %08" PRIx32 " %08" PRIx32 " %ju %ju %jd %jd.%09ld %jd.%09ld",
                  b.salt[0], b.salt[1], static_cast<uintmax_t>(s.st_dev), static_cast<uintmax_t>(s.st_ino),
                  static_cast<intmax_t>(s.st_size), static_cast<intmax_t>(s.st_mtim.tv_sec),
                  s.st_mtim.tv_nsec, static_cast<intmax_t>(s.st_ctim.tv_sec), s.st_ctim.tv_nsec);
    std::string out(line);
    out.resize(NOTE_SIZE - 1, ' ');
    return out + "\n";
}

// Opens the lock file of the index at `path` with `flags`; a link there is never followed, nor a
// pipe or device kept open. -1 when it cannot be opened or is no plain file.
int open_note(const std::string& path, int flags) {
    const int fd =
        ::open((path + ".lock").c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

void note_log_base(sqlite3* c) {
    const char* name = sqlite3_db_filename(c, "main");
    if (!name || !*name) return;
    // The log's header first, then the file: a file looked at after the salts were read is the
    // log's own or a later one's, never one from before the log was begun.
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(c, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods)
        return;
    unsigned char h[32];
    if (log->pMethods->xRead(log, h, sizeof h, 0) != SQLITE_OK) return;
    auto base = salts_of(h);
    if (!base || ::stat(name, &base->file) != 0) return;
    // Only beside an index whose lock file its users made (db::UseLock): none is made here, beside
    // files that are no index in use (a recovery's work file, which leaves its name).
    const int fd = open_note(name, O_WRONLY);
    if (fd < 0) return;
    const std::string text = text_of(*base);
    (void)!::pwrite(fd, text.data(), text.size(), 0);
    ::close(fd);
}

bool on_noted_base(const std::string& path) {
    char noted[NOTE_SIZE];
    {
        const int fd = open_note(path, O_RDONLY);
        if (fd < 0) return false;
        const ssize_t got = ::pread(fd, noted, sizeof noted, 0);
        ::close(fd);
        if (got != static_cast<ssize_t>(sizeof noted)) return false;
    }
    unsigned char h[32];
    {
        const int fd = open_unlocked(path + "-wal", O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        const bool read = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
        ::close(fd);
        if (!read) return false;
    }
    auto base = salts_of(h);
    if (!base || ::stat(path.c_str(), &base->file) != 0 || !S_ISREG(base->file.st_mode)) return false;
    const std::string now = text_of(*base);
    return std::memcmp(now.data(), noted, sizeof noted) == 0;
}

}  // namespace db

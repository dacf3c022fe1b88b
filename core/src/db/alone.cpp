#include "db/alone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "db/own_files.h"

namespace db {
namespace {

// SQLite's lock bytes in a database file: its shared lock is a read lock on the range below,
// its exclusive lock a write lock on the whole of it.
constexpr off_t PENDING_BYTE = 0x40000000;
constexpr off_t SHARED_FIRST = PENDING_BYTE + 2;
constexpr off_t SHARED_SIZE = 510;

struct flock shared_range(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = SHARED_FIRST;
    fl.l_len = SHARED_SIZE;
    return fl;
}

// The files this process holds the proof for: their shared memory may be read as nobody's.
// Never destroyed, like the registry of connections.
struct Held {
    std::mutex mutex;
    std::vector<FileId> ids;  // guarded by mutex
};
Held& held() {
    static Held* const h = new Held;
    return *h;
}

}  // namespace

Alone::Alone(Alone&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_id(other.m_id) {}

Alone::~Alone() {
    if (m_fd < 0) return;
    {
        Held& h = held();
        std::lock_guard lock(h.mutex);
        if (auto it = std::find(h.ids.begin(), h.ids.end(), m_id); it != h.ids.end()) h.ids.erase(it);
    }
    // Closing the descriptor lets go of its lock (an OFD lock: this process's other
    // descriptors of the file keep theirs, and it keeps none of theirs).
    ::close(m_fd);
}

namespace {

enum class Lock { Taken, Shared, Alone, Failed };

// Tries once to take the proof's lock on `fd`: Shared when another connection holds SQLite's
// shared lock, Alone when another process holds the file alone.
Lock try_lock(int fd) {
    for (;;) {
        // An open-file-description lock: it conflicts with SQLite's own locks, of every process,
        // where a lock of the process's own kind would merge with this process's.
        struct flock fl = shared_range(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return Lock::Taken;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return Lock::Failed;
        struct flock held = shared_range(F_WRLCK);
        if (::fcntl(fd, F_OFD_GETLK, &held) != 0) return Lock::Failed;
        // Let go of meanwhile: tried again.
        if (held.l_type == F_UNLCK) continue;
        return held.l_type == F_WRLCK ? Lock::Alone : Lock::Shared;
    }
}

}  // namespace

std::optional<Alone> Alone::take(const std::string& path) {
    auto taken = take_or_wait(path, std::chrono::milliseconds(0));
    if (!taken) return std::nullopt;
    return std::move(taken).value();
}

util::Result<std::optional<Alone>> Alone::take_or_wait(const std::string& path,
                                                       std::chrono::milliseconds wait) {
    using Taken = std::optional<Alone>;
    if (has_open(path)) return Taken();
    const int fd = open_unlocked(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? Taken(Alone(-1)) : Taken();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Taken();
    }
    Alone proof(fd);
    const auto until = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const Lock lock = try_lock(fd);
        if (lock == Lock::Taken) break;
        if (lock != Lock::Alone) return Taken();
        if (std::chrono::steady_clock::now() >= until)
            return util::err(
                "another process is checking the index and holds it alone; it did not let go within " +
                (wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s"
                                          : std::to_string(wait.count()) + " ms") +
                " (try again once it has)");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    proof.m_id = {st.st_dev, st.st_ino};
    Held& h = held();
    std::lock_guard lock(h.mutex);
    h.ids.push_back(proof.m_id);
    return Taken(std::move(proof));
}

bool Alone::now(const std::string& path) {
    if (has_open(path)) return false;
    if (const auto id = file_id(path)) {
        Held& h = held();
        std::lock_guard lock(h.mutex);
        if (std::find(h.ids.begin(), h.ids.end(), *id) != h.ids.end()) return true;
    }
    const int fd = open_unlocked(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    struct flock fl = shared_range(F_WRLCK);
    const bool free = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
    ::close(fd);
    return free;
}

}  // namespace db

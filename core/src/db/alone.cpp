#include "db/alone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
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

std::optional<Alone> Alone::take(const std::string& path) {
    if (has_open(path)) return std::nullopt;
    const int fd = open_unlocked(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? std::optional<Alone>(Alone(-1)) : std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    Alone proof(fd);
    // An open-file-description lock: it conflicts with SQLite's own locks, of every process,
    // where a lock of the process's own kind would merge with this process's.
    struct flock fl = shared_range(F_WRLCK);
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return std::nullopt;
    proof.m_id = {st.st_dev, st.st_ino};
    Held& h = held();
    std::lock_guard lock(h.mutex);
    h.ids.push_back(proof.m_id);
    return proof;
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

#include "db/use_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace db {
namespace {

constexpr off_t GATE = 0, USE = 1;

// What open_lock_file() answers when it opens nothing.
constexpr int NO_LOCK_FILE = -1, NOT_A_PLAIN_FILE = -2;

// Opens "<index>.lock", making it when missing: NO_LOCK_FILE when it cannot be opened (a folder
// that cannot be written), NOT_A_PLAIN_FILE when something other than a plain file has the name.
// A link there is never followed (it may lead to any file of the user's), nor is a pipe or a
// device kept open.
int open_lock_file(const std::string& path) {
    const std::string name = path + ".lock";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd < 0)
        return ::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? NOT_A_PLAIN_FILE : NO_LOCK_FILE;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    return NOT_A_PLAIN_FILE;
}

constexpr const char* NOT_A_LOCK = "the index's lock file is not a plain file";

// Sets the lock of type `type` (F_RDLCK, F_WRLCK or F_UNLCK) on byte `at`; `cmd` is
// F_OFD_SETLK or F_OFD_SETLKW.
bool set(int fd, int cmd, short type, off_t at) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, cmd, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

enum class Take { Taken, Busy, Unsupported };

// Takes byte `at` exclusive, trying until `until`.
Take take_by(int fd, off_t at, std::chrono::steady_clock::time_point until) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (set(fd, F_OFD_SETLK, F_WRLCK, at)) return Take::Taken;
        if (errno != EAGAIN && errno != EACCES) return Take::Unsupported;
        if (std::chrono::steady_clock::now() >= until) return Take::Busy;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

UseLock::UseLock(UseLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UseLock& UseLock::operator=(UseLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void UseLock::release() {
    // Closing the descriptor lets go of its locks.
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

UseLock UseLock::shared(const std::string& path) {
    const int fd = open_lock_file(path);
    if (fd < 0) return UseLock();
    UseLock held(fd);
    // Without OFD locks (a file system that has none) nothing is locked either.
    if (!set(fd, F_OFD_SETLKW, F_RDLCK, GATE)) return UseLock();
    const bool used = set(fd, F_OFD_SETLKW, F_RDLCK, USE);
    (void)set(fd, F_OFD_SETLK, F_UNLCK, GATE);
    if (!used) return UseLock();
    return held;
}

util::Result<UseLock> UseLock::exclusive(const std::string& path, std::chrono::milliseconds wait) {
    const int fd = open_lock_file(path);
    // No process can hold a lock that is not a file: nobody would be kept out.
    if (fd == NOT_A_PLAIN_FILE) return util::err(NOT_A_LOCK);
    if (fd < 0) return UseLock();
    UseLock held(fd);
    const auto until = std::chrono::steady_clock::now() + wait;
    // New requests wait at the gate from here on; those already past it end first.
    for (const off_t at : {GATE, USE}) {
        const Take took = take_by(fd, at, until);
        if (took == Take::Unsupported) return UseLock();
        if (took == Take::Busy) return util::err("the index stayed in use by another program");
    }
    return held;
}

}  // namespace db

#include "db/holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "db/own_files.h"

namespace db {
namespace {

// SQLite's lock bytes in a database file: a reader takes a read lock on the pending byte, then
// on the shared range; a write lock on either keeps it out.
constexpr off_t PENDING_BYTE = 0x40000000;
constexpr off_t SHARED_FIRST = PENDING_BYTE + 2;
constexpr off_t SHARED_SIZE = 510;

// How often a wait looks again.
constexpr std::chrono::milliseconds LOOK_EVERY{20};

// The tests' hook; never destroyed, as an open may run while the process exits.
struct Hook {
    std::mutex mutex;
    std::function<void()> fn;  // guarded by mutex
};
Hook& hook() {
    static Hook* const h = new Hook;
    return *h;
}
std::atomic<bool> HOOKED{false};

void found_held() {
    if (!HOOKED.load(std::memory_order_acquire)) return;
    std::lock_guard lock(hook().mutex);
    if (hook().fn) hook().fn();
}

// The lock on `len` bytes from `start` of `fd` that keeps a reader out; its owner's pid is -1
// for a lock of an open file description (which belongs to no process).
std::optional<pid_t> writer_on(int fd, off_t start, off_t len) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return std::nullopt;
    return fl.l_pid;
}

std::string program_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The one process other than this one with the file `st` open, looked up in /proc (the
// processes whose descriptors this one may read); 0 when there is none or more than one.
pid_t only_other_opener(const struct stat& st) {
    DIR* procs = ::opendir("/proc");
    if (!procs) return 0;
    const pid_t self = ::getpid();
    pid_t found = 0;
    while (const dirent* e = ::readdir(procs)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) continue;
        bool has = false;
        while (const dirent* f = ::readdir(dir)) {
            struct stat at {};
            if (f->d_name[0] == '.' || ::stat((fds + "/" + f->d_name).c_str(), &at) != 0) continue;
            if (at.st_dev == st.st_dev && at.st_ino == st.st_ino) {
                has = true;
                break;
            }
        }
        ::closedir(dir);
        if (!has) continue;
        if (found != 0) {
            found = 0;
            break;
        }
        found = static_cast<pid_t>(pid);
    }
    ::closedir(procs);
    return found;
}

}  // namespace

std::optional<Holder> held_by(const std::string& path) {
    const int fd = open_unlocked(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    auto owner = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? writer_on(fd, PENDING_BYTE, 1) : std::nullopt;
    if (!owner && S_ISREG(st.st_mode)) owner = writer_on(fd, SHARED_FIRST, SHARED_SIZE);
    ::close(fd);
    if (!owner) return std::nullopt;
    Holder h;
    h.pid = *owner > 0 ? *owner : only_other_opener(st);
    if (h.pid > 0) h.name = program_of(h.pid);
    return h;
}

std::optional<Holder> sole_other_user(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const pid_t pid = only_other_opener(st);
    if (pid <= 0) return std::nullopt;
    return Holder{pid, program_of(pid)};
}

std::optional<Holder> wait_while_held(const std::string& path, std::chrono::steady_clock::time_point until) {
    auto holder = held_by(path);
    if (!holder) return std::nullopt;
    found_held();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return holder;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(LOOK_EVERY, until - now));
        holder = held_by(path);
        if (!holder) return std::nullopt;
    }
}

bool is_busy(std::string_view message) {
    for (std::string_view words :
         {"database is locked", "database table is locked", "database schema is locked"})
        if (message.starts_with(words)) return true;
    return false;
}

std::string busy_reason(const std::optional<Holder>& holder, std::chrono::milliseconds waited) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(waited + std::chrono::milliseconds(500));
    const std::string after = "held the index for more than " + std::to_string(seconds.count()) +
                              (seconds.count() == 1 ? " second" : " seconds");
    if (holder && holder->pid > 0) {
        const std::string who = holder->name.empty()
                                    ? "process " + std::to_string(holder->pid)
                                    : holder->name + ", process " + std::to_string(holder->pid);
        return "another program (" + who + ") " + after + "; quit it or let it finish, then try again";
    }
    return "another program " + after + "; quit the program that uses it or let it finish, then try again";
}

void on_wait_for_holder(std::function<void()> fn) {
    std::lock_guard lock(hook().mutex);
    hook().fn = std::move(fn);
    HOOKED.store(static_cast<bool>(hook().fn), std::memory_order_release);
}

}  // namespace db

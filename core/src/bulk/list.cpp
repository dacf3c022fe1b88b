#include "bulk/list.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "lastused/noatime.h"

namespace bulk {

namespace {

// One registered test hook. `set` is checked first so that the usual case, no hook,
// costs a single relaxed load.
class Hook {
  public:
    void assign(FailHook fn) {
        std::lock_guard lock(m_mutex);
        m_fn = fn ? std::make_shared<const FailHook>(std::move(fn)) : nullptr;
        m_set.store(m_fn != nullptr, std::memory_order_release);
    }
    // The current hook, or null; callers keep the pointer for a whole listing.
    std::shared_ptr<const FailHook> get() {
        if (!m_set.load(std::memory_order_acquire)) return nullptr;
        std::lock_guard lock(m_mutex);
        return m_fn;
    }

  private:
    std::atomic<bool> m_set{false};
    std::mutex m_mutex;
    std::shared_ptr<const FailHook> m_fn;  // guarded by m_mutex
};

Hook& folder_hook() {
    static Hook h;
    return h;
}
Hook& entry_hook() {
    static Hook h;
    return h;
}

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Set once statx turned out to be missing (an old kernel or a filter refusing it);
// from then on entries are read with fstatat.
std::atomic<bool> g_no_statx{false};

double seconds(int64_t sec, uint32_t nsec) {
    return static_cast<double>(sec) + nsec / 1e9;
}

Kind kind_of(uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return Kind::file;
        case S_IFDIR:
            return Kind::folder;
        default:
            return Kind::other;
    }
}

util::Result<Meta> from_stat(int dirfd, const char* name) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
        return util::err(os_error(errno));
    Meta m;
    m.dev = static_cast<int64_t>(st.st_dev);
    m.ino = st.st_ino;
    m.kind = kind_of(st.st_mode);
    if (m.kind == Kind::file) {
        m.alloc = static_cast<uint64_t>(st.st_blocks) * 512;
        m.logical = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    m.modified = seconds(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    m.accessed = seconds(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
    // fstatat gives no birth time: the modification time stands in for it.
    m.created = m.modified;
    m.nlink = static_cast<uint32_t>(st.st_nlink);
    m.mode = st.st_mode & 07777;
    return m;
}

// The status of one entry of the folder open as `dirfd`, never following a link.
util::Result<Meta> stat_entry(int dirfd, const char* name) {
    if (g_no_statx.load(std::memory_order_relaxed)) return from_stat(dirfd, name);
    struct statx sx;
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
        0) {
        int e = errno;
        if (e == ENOSYS) {
            g_no_statx.store(true, std::memory_order_relaxed);
            return from_stat(dirfd, name);
        }
        return util::err(os_error(e));
    }
    if (!(sx.stx_mask & STATX_TYPE)) return util::err("attributes unavailable");
    Meta m;
    m.dev = static_cast<int64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    if (sx.stx_mask & STATX_INO) m.ino = sx.stx_ino;
    m.kind = kind_of(sx.stx_mode);
    if (m.kind == Kind::file) {
        if (sx.stx_mask & STATX_BLOCKS) m.alloc = sx.stx_blocks * 512;
        if (sx.stx_mask & STATX_SIZE) m.logical = sx.stx_size;
    }
    if (sx.stx_mask & STATX_MTIME) m.modified = seconds(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // A copied or restored file gets a new birth time while its modification time keeps the
    // age of its content: created is the earlier of the two, the modification time alone
    // where the file system keeps no birth time.
    const bool has_btime = sx.stx_mask & STATX_BTIME, has_mtime = sx.stx_mask & STATX_MTIME;
    const double btime = has_btime ? seconds(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : 0;
    if (has_btime && has_mtime)
        m.created = std::min(btime, m.modified);
    else
        m.created = has_btime ? btime : m.modified;
    if (sx.stx_mask & STATX_ATIME) m.accessed = seconds(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if (sx.stx_mask & STATX_NLINK) m.nlink = sx.stx_nlink;
    if (sx.stx_mask & STATX_MODE) m.mode = sx.stx_mode & 07777;
    return m;
}

// Adds one entry unless it is "." or "..", asking the entry hook first when one is set. A name
// of `leave` is not looked at.
void add_entry(std::vector<Entry>& out, int dirfd, std::string name, const std::string& folder,
               const FailHook* hook, const NameList* leave) {
    if (name == "." || name == "..") return;
    if (leave && std::find(leave->begin(), leave->end(), name) != leave->end()) {
        out.push_back(Entry{std::move(name), util::err("not looked at")});
        return;
    }
    if (hook) {
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        if (int e = (*hook)(path)) {
            out.push_back(Entry{std::move(name), util::err(os_error(e))});
            return;
        }
    }
    auto meta = stat_entry(dirfd, name.c_str());
    out.push_back(Entry{std::move(name), std::move(meta)});
}

int open_folder(const std::string& folder, Link link) {
    int flags = O_RDONLY | O_DIRECTORY;
    if (link == Link::no_follow) flags |= O_NOFOLLOW;
    // Listing a folder would otherwise move its access time; O_NOATIME where allowed.
    return lastused::open_noatime(folder.c_str(), flags);
}

bool wants_fallback(int e) {
    return e == EINVAL || e == EOPNOTSUPP || e == ENOSYS;
}

constexpr size_t BUFFER_BYTES = 256 * 1024;
// Offset of d_name in struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1).
constexpr size_t NAME_OFFSET = 19;

// Outcome of the getdents64 pass: the entries, or the errno that stopped it.
struct Bulk {
    std::vector<Entry> entries;
    int error = 0;
};

Bulk read_bulk(int fd, const std::string& folder, const FailHook* hook, const NameList* leave) {
    // One buffer per thread, reused by every listing it makes: the walker lists
    // millions of folders, and a fresh 256 KiB allocation each time is page faults.
    thread_local std::unique_ptr<char[]> buffer(new char[BUFFER_BYTES]);
    char* buf = buffer.get();
    Bulk out;
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, BUFFER_BYTES);
        if (n < 0) {
            int e = errno;
            if (e == EINTR) continue;
            return Bulk{{}, e};
        }
        if (n == 0) return out;
        size_t end = static_cast<size_t>(n), pos = 0;
        while (pos < end) {
            // Never read past the record or past what the call returned.
            if (end - pos < NAME_OFFSET + 1) return Bulk{{}, EIO};
            unsigned short reclen;
            memcpy(&reclen, buf + pos + 16, sizeof reclen);
            if (reclen < NAME_OFFSET + 1 || reclen > end - pos) return Bulk{{}, EIO};
            const char* name = buf + pos + NAME_OFFSET;
            std::string entry_name(name, strnlen(name, reclen - NAME_OFFSET));
            pos += reclen;
            add_entry(out.entries, fd, std::move(entry_name), folder, hook, leave);
        }
    }
}

// The portable reader, for file systems whose folders getdents64 cannot read.
util::Result<std::vector<Entry>> read_portable(const std::string& folder, Link link, const FailHook* hook,
                                               const NameList* leave) {
    int fd = open_folder(folder, link);
    if (fd < 0) return util::err(os_error(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int e = errno;
        ::close(fd);
        return util::err(os_error(e));
    }
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (!d) {
            int e = errno;
            ::closedir(dir);
            if (e) return util::err(os_error(e));
            return entries;
        }
        add_entry(entries, ::dirfd(dir), d->d_name, folder, hook, leave);
    }
}

}  // namespace

util::Result<Meta> status(const std::string& path) {
    return stat_entry(AT_FDCWD, path.c_str());
}

std::string os_error(int err) {
    char buf[256];
    // The GNU strerror_r: returns the text, which may or may not be in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void set_fail_hook(FailHook hook) {
    folder_hook().assign(std::move(hook));
}
void set_entry_fail_hook(FailHook hook) {
    entry_hook().assign(std::move(hook));
}

util::Result<std::vector<Entry>> list(const std::string& folder, Link link, const NameList* leave) {
    auto fail = folder_hook().get();
    auto entry_fail = entry_hook().get();
    const FailHook* on_entry = entry_fail.get();

    int error = fail ? (*fail)(folder) : 0;
    if (!error) {
        Fd fd{open_folder(folder, link)};
        if (fd.fd < 0) {
            error = errno;
        } else {
            Bulk bulk = read_bulk(fd.fd, folder, on_entry, leave);
            if (!bulk.error) return std::move(bulk.entries);
            error = bulk.error;
        }
    }
    if (wants_fallback(error)) return read_portable(folder, link, on_entry, leave);
    return util::err(os_error(error));
}

void set_status_call(StatusCall call) {
    g_no_statx.store(call == StatusCall::fstatat);
}

StatusCall status_call() {
    return g_no_statx.load() ? StatusCall::fstatat : StatusCall::statx;
}

}  // namespace bulk

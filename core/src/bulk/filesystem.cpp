#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bulk/list.h"
#include "corvane_bulk.h"

#ifndef FS_IOC_GETFSUUID
// The file system's UUID, from Linux 6.5 on; older headers lack it.
struct fsuuid2 {
    __u8 len;
    __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace bulk {
namespace {

constexpr long EXT_SUPER_MAGIC = 0xEF53;

// Calls `line` with each line of the mount table until it returns true.
template <class F>
void each_mount(F line) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/proc/self/mountinfo", "re"), std::fclose);
    if (!f) return;
    char* text = nullptr;
    size_t cap = 0;
    while (::getline(&text, &cap, f.get()) > 0)
        if (line(std::string_view(text))) break;
    std::free(text);
}

// The device the mount table gives the mount `id`; nothing when it is not listed.
std::optional<int64_t> mount_device(uint64_t id) {
    std::optional<int64_t> out;
    each_mount([&](std::string_view line) {
        unsigned long long mount = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line.data(), "%llu %*u %u:%u", &mount, &major, &minor) != 3 || mount != id)
            return false;
        out = static_cast<int64_t>(::makedev(major, minor));
        return true;
    });
    return out;
}

// A path as the mount table writes it: spaces, tabs, newlines and backslashes in octal.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t k) {
            return i + k < field.size() && field[i + k] >= '0' && field[i + k] <= '7';
        };
        if (field[i] == '\\' && octal(1) && octal(2) && octal(3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string hex(const unsigned char* bytes, size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

bool all_zero(const unsigned char* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

// The UUID the kernel reports for the file system of the open folder `fd`.
std::optional<std::string> kernel_uuid(int fd) {
    fsuuid2 given{};
    given.len = sizeof given.uuid;
    if (::ioctl(fd, FS_IOC_GETFSUUID, &given) == 0 && given.len > 0 && given.len <= sizeof given.uuid &&
        !all_zero(given.uuid, given.len))
        return hex(given.uuid, given.len);
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0 && !all_zero(info.fsid, sizeof info.fsid))
        return hex(info.fsid, sizeof info.fsid);
    return std::nullopt;
}

// The UUID under which the desktop's device manager lists the block device `dev`, without its
// dashes and in lowercase; nothing where it lists none (no device manager, no block device).
std::optional<std::string> listed_uuid(dev_t dev) {
    const std::string folder = "/dev/disk/by-uuid";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> out;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev)
            continue;
        std::string id;
        for (const char* p = e->d_name; *p; ++p)
            if (*p != '-') id += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        out = id;
        break;
    }
    ::closedir(d);
    return out;
}

}  // namespace

std::vector<std::pair<std::string, int64_t>> mount_points() {
    std::vector<std::pair<std::string, int64_t>> out;
    each_mount([&](std::string_view line) {
        unsigned major = 0, minor = 0;
        if (std::sscanf(line.data(), "%*u %*u %u:%u", &major, &minor) != 2) return false;
        // The fields: id, parent, device, root in the file system, mount point, ...
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string_view::npos; ++field) at = line.find(' ', at + 1);
        if (at == std::string_view::npos) return false;
        const size_t end = line.find(' ', at + 1);
        if (end == std::string_view::npos) return false;
        out.emplace_back(unescaped(line.substr(at + 1, end - at - 1)),
                         static_cast<int64_t>(::makedev(major, minor)));
        return false;
    });
    return out;
}

std::optional<int64_t> file_system_of(const std::string& path, Link link) {
    struct statx sx {};
    const int flags = link == Link::follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    const auto own = static_cast<int64_t>(::makedev(sx.stx_dev_major, sx.stx_dev_minor));
    if (!(sx.stx_mask & STATX_MNT_ID)) return own;
    return mount_device(sx.stx_mnt_id).value_or(own);
}

std::optional<std::string> file_system_id(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    if (auto uuid = kernel_uuid(fd)) {
        out = "uuid:" + *uuid;
    } else if (struct stat st{}; ::fstat(fd, &st) == 0 && (uuid = listed_uuid(st.st_dev))) {
        out = "uuid:" + *uuid;
    } else if (struct statfs sf{}; ::fstatfs(fd, &sf) == 0 && sf.f_type == EXT_SUPER_MAGIC) {
        out = "fsid:" + hex(reinterpret_cast<const unsigned char*>(&sf.f_fsid), sizeof sf.f_fsid);
    }
    ::close(fd);
    // A cleared UUID (and the file system id an ext4 derives from it) is the same on every
    // such disk: it tells none apart, and none is recorded.
    if (!out || !tells_disks_apart(*out)) return std::nullopt;
    return out;
}

bool tells_disks_apart(std::string_view id) {
    const size_t kind = id.find(':');
    if (kind == std::string_view::npos || kind + 1 == id.size()) return false;
    return id.find_first_not_of('0', kind + 1) != std::string_view::npos;
}

bool other_file_system(const std::string& a, const std::string& b) {
    if (!tells_disks_apart(a) || !tells_disks_apart(b)) return false;
    const size_t ka = a.find(':'), kb = b.find(':');
    return a.compare(0, ka, b, 0, kb) == 0 && a != b;
}

bool is_snapshot(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    btrfs_ioctl_get_subvol_info_args info{};
    const bool taken = ::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &info) == 0 &&
                       !all_zero(info.parent_uuid, sizeof info.parent_uuid);
    ::close(fd);
    return taken;
}

}  // namespace bulk

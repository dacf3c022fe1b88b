#include "TreeRemoval.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

bool stopAt(TreeRemoval::Stop& stop, int error, const std::string& path) {
    stop = TreeRemoval::Stop{error, path};
    return false;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The names in the folder `path`, without "." and ".."; false (errno set) when it cannot be read.
bool namesIn(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int err = errno;
    ::closedir(dir);
    errno = err;
    return err == 0;
}

bool isOwn(const struct stat& st) {
    return st.st_uid == ::geteuid();
}

// Whether this user may add and remove entries of the folder `path`: 0, or why not. A folder of
// the user's own that lacks only the mode's rights counts as open, since remove() gives them.
int folderRefusal(const std::string& path, const struct stat& st) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
    const int err = errno;
    return err == EACCES && isOwn(st) ? 0 : err;
}

// Whether a sticky folder lets this user remove an entry: only its owner's, the folder's
// owner's, and root's removals pass.
bool stickyAllows(const struct stat& folder, const struct stat& entry) {
    return !(folder.st_mode & S_ISVTX) || ::geteuid() == 0 || isOwn(folder) || isOwn(entry);
}

bool checkEntry(const std::string& path, const struct stat& folder, dev_t device, TreeRemoval::Stop& stop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return stopAt(stop, errno, path);
    if (st.st_dev != device) return stopAt(stop, EBUSY, path);
    if (!stickyAllows(folder, st)) return stopAt(stop, EPERM, path);
    if (!S_ISDIR(st.st_mode)) {
        // Only the marks that keep root out too; the mode of a file does not stop its removal.
        const bool marked =
            !S_ISLNK(st.st_mode) &&
            ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == EPERM;
        return marked ? stopAt(stop, EPERM, path) : true;
    }
    if (const int refused = folderRefusal(path, st)) return stopAt(stop, refused, path);
    std::vector<std::string> names;
    if (!namesIn(path, names)) return stopAt(stop, errno, path);
    for (const std::string& name : names)
        if (!checkEntry(path + "/" + name, st, device, stop)) return false;
    return true;
}

// The folders remove() made writable, with their modes before.
using Unlocked = std::vector<std::pair<std::string, mode_t>>;

// Removes one entry that holds nothing (any more); 0 or the error.
int removeOne(const std::string& path, bool isFolder, const std::function<int()>& refusal) {
    if (const int refused = refusal ? refusal() : 0) return refused;
    const int done = isFolder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    return done == 0 || errno == ENOENT ? 0 : errno;
}

bool removeEntry(const std::string& path, TreeRemoval::Removal& out, Unlocked& unlocked,
                 const std::function<int()>& refusal) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || stopAt(out.stop, errno, path);
    if (S_ISDIR(st.st_mode)) {
        const mode_t mode = st.st_mode & 07777;
        if (isOwn(st) && (mode & S_IRWXU) != S_IRWXU) {
            if (::chmod(path.c_str(), mode | S_IRWXU) != 0) return stopAt(out.stop, errno, path);
            unlocked.emplace_back(path, mode);
        }
        std::vector<std::string> names;
        if (!namesIn(path, names)) return stopAt(out.stop, errno, path);
        for (const std::string& name : names)
            if (!removeEntry(path + "/" + name, out, unlocked, refusal)) return false;
    }
    if (const int err = removeOne(path, S_ISDIR(st.st_mode), refusal)) return stopAt(out.stop, err, path);
    out.removedAny = true;
    return true;
}

}  // namespace

namespace TreeRemoval {

Stop check(const std::string& path) {
    Stop stop;
    const std::string folder = folderOf(path);
    struct stat up, st;
    if (::stat(folder.c_str(), &up) != 0) return Stop{errno, folder};
    if (::lstat(path.c_str(), &st) != 0) return Stop{errno, path};
    // The folder holding the item is never made writable: it is not the user's item.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Stop{errno, folder};
    checkEntry(path, up, st.st_dev, stop);
    return stop;
}

Removal remove(const std::string& path, const std::function<int()>& refusal) {
    Removal out;
    Unlocked unlocked;
    if (!removeEntry(path, out, unlocked, refusal)) {
        // Innermost first, so that each folder can still be reached as it is changed back.
        for (auto it = unlocked.rbegin(); it != unlocked.rend(); ++it) {
            struct stat st;
            if (::lstat(it->first.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                ::chmod(it->first.c_str(), it->second);
        }
    }
    return out;
}

}  // namespace TreeRemoval

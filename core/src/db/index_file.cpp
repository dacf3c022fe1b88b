#include "db/index_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "db/paths.h"
#include "util/home.h"

namespace db {
namespace {

// Names that SQLite reads as no file path of its own.
bool special(const std::string& path) {
    return path.empty() || path == ":memory:" || path.starts_with("file:");
}

// The real path of an existing `path`; nothing when it cannot be resolved (errno says why).
std::optional<std::string> resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// The folder a path names its file in.
std::string folder_of(const std::string& path) {
    const std::string folder = parent_of(path);
    return folder.empty() ? "." : folder;
}

// What the kind of a file is called in a message.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

constexpr const char* READ_ONLY = "the index can only be read: ";
constexpr const char* UNREADABLE = "the index cannot be read: ";

// How many entries of the home the search for a file's other names reads at most: about a
// second on a laptop's home, and the home of a developer (130,000 files) in whole.
constexpr size_t SEARCH_BOUND = 400000;

// The other names of the file `file` (a stat of the real path `path`) that a search finds, and
// whether the search read all it was to read.
struct OtherNames {
    std::vector<std::string> found;
    bool whole = true;
};

// Adds to `out` the names below the folder `top` (an open descriptor, taken over) of the file
// `file`, other than `path`: folders are entered on the file's own file system only (a hard link
// never leaves it) and links never followed; `depth` 0 reads `top` alone. Stops once `out` has
// `wanted` names, or after `budget` entries (then `out.whole` is false).
void search(int top, const std::string& name, const struct stat& file, const std::string& path, int depth,
            size_t wanted, size_t& budget, OtherNames& out) {
    std::vector<std::pair<int, std::string>> todo{{top, name}};
    std::vector<int> depths{0};
    while (!todo.empty()) {
        auto [fd, folder] = std::move(todo.back());
        const int at = depths.back();
        todo.pop_back();
        depths.pop_back();
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            continue;
        }
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n(e->d_name);
            if (n == "." || n == "..") continue;
            if (budget == 0 || out.found.size() >= wanted) {
                out.whole = out.whole && out.found.size() >= wanted;
                break;
            }
            --budget;
            const std::string full = (folder == "/" ? "" : folder) + "/" + e->d_name;
            const bool maybe_dir = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
            if (e->d_ino == file.st_ino && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && full != path) {
                struct stat st {};
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    st.st_dev == file.st_dev && st.st_ino == file.st_ino && S_ISREG(st.st_mode))
                    out.found.push_back(full);
                continue;
            }
            if (!maybe_dir || at >= depth) continue;
            const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            struct stat st {};
            if (::fstat(sub, &st) != 0 || st.st_dev != file.st_dev) {
                ::close(sub);
                continue;
            }
            todo.emplace_back(sub, full);
            depths.push_back(at + 1);
        }
        ::closedir(d);
    }
    for (auto& [fd, folder] : todo) ::close(fd);
}

// The other names of the file at `path` (`file` its stat): those in its own folder, then those
// in the home, when the home is on the file's file system.
OtherNames other_names(const std::string& path, const struct stat& file) {
    OtherNames out;
    const size_t wanted = file.st_nlink - 1;
    size_t budget = SEARCH_BOUND;
    const std::string folder = folder_of(path);
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        search(fd, folder, file, path, 0, wanted, budget, out);
    const auto home = resolved(util::home());
    if (!home || out.found.size() >= wanted) return out;
    const int fd = ::open(home->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != file.st_dev) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    OtherNames below;
    search(fd, *home, file, path, INT_MAX, wanted, budget, below);
    for (auto& n : below.found)
        if (std::find(out.found.begin(), out.found.end(), n) == out.found.end() && out.found.size() < wanted)
            out.found.push_back(std::move(n));
    out.whole = below.whole;
    return out;
}

// Where the other names of the file at `path` are, in a few words: "its other name is …", or
// that it was not found, and where it was looked for.
std::string where_others_are(const std::string& path, const struct stat& file) {
    const OtherNames others = other_names(path, file);
    const size_t wanted = file.st_nlink - 1, found = others.found.size();
    std::string names;
    for (size_t i = 0; i < found; ++i)
        names += (i == 0 ? "" : i + 1 == found ? " and " : ", ") + others.found[i];
    if (found == wanted) return (wanted == 1 ? "its other name is " : "its other names are ") + names;
    std::string out;
    if (found > 0) out = (found == 1 ? "one other name is " : "other names are ") + names + "; ";
    if (found == 0)
        out += wanted == 1 ? "its other name was" : "its other names were";
    else
        out += wanted - found == 1 ? "the other was" : "the others were";
    out += " not found in " + folder_of(path) + " or in " + resolved(util::home()).value_or(util::home());
    if (!others.whole) out += " (of which the first " + std::to_string(SEARCH_BOUND) + " entries were read)";
    return out;
}

// Why a file of several names at `path` (`file` its stat) is refused, after how it is refused:
// where the other names are, what differs between the names, and what gives it one name again.
// The search for the other names is made once for each state of the file (its device, inode,
// count of names and change time), not at each request that asks.
std::string names_reason(const char* refusal, const std::string& path, const struct stat& file) {
    static std::mutex mutex;
    static std::string key, where;
    const std::string now = path + '\0' + std::to_string(file.st_dev) + ':' + std::to_string(file.st_ino) +
                            ':' + std::to_string(file.st_nlink) + ':' + std::to_string(file.st_ctim.tv_sec) +
                            '.' + std::to_string(file.st_ctim.tv_nsec);
    std::string found;
    {
        std::lock_guard lock(mutex);
        if (key != now) {
            where = where_others_are(path, file);
            key = now;
        }
        found = where;
    }
    return refusal + path + " has " + std::to_string(file.st_nlink) + " names (hard links); " + found +
           ". The file is one, but SQLite keeps a write-ahead log and shared memory beside each name, so "
           "what "
           "is written under one name is not seen under another. Give the file one name again: copy it to a "
           "new name and move the copy over it, or remove the " +
           (file.st_nlink == 2 ? "other name" : "other names");
}

}  // namespace

std::string real_path(const std::string& path) {
    if (special(path)) return path;
    std::string p = path;
    // A link to nothing is followed by hand to where it leads: SQLite makes the file there.
    for (int hops = 0; hops < 40; ++hops) {
        if (auto real = resolved(p)) return *real;
        if (errno != ENOENT) return path;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return path;
        const std::string to(target, static_cast<size_t>(n));
        p = to.starts_with('/') ? to : folder_of(p) + "/" + to;
    }
    const size_t slash = p.rfind('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return path;
    const auto folder = resolved(folder_of(p));
    if (!folder) return path;
    return (*folder == "/" ? "" : *folder) + "/" + name;
}

util::Status check_plain_file(const std::string& path) {
    if (special(path)) return {};
    struct stat st {};
    // A missing file is made; one that cannot be looked at is left for opening to tell about.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return util::Status::fail(path + " is " + kind_of(st.st_mode) + ", not an index file");
}

std::optional<std::string> read_only_reason(const std::string& path) {
    if (special(path)) return std::nullopt;
    const std::string folder = folder_of(path);
    // A folder that is missing is no reason: opening fails there anyway.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return READ_ONLY + std::string("its folder ") + folder + " cannot be written (" +
               std::strerror(errno) + ")";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (st.st_nlink > 1) return names_reason(READ_ONLY, path, st);
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return READ_ONLY + path + " cannot be written (" + std::strerror(errno) + ")";
    }
    for (const char* suffix : {".lock", ".scan-lock"}) {
        const std::string lock = path + suffix;
        if (::lstat(lock.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return READ_ONLY + std::string("its lock file ") + lock + " is " + kind_of(st.st_mode) +
                   ", and a lock is only taken on a plain file";
    }
    return std::nullopt;
}

std::optional<std::string> unreadable_reason(const std::string& path) {
    if (special(path)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
    return names_reason(UNREADABLE, path, st);
}

}  // namespace db

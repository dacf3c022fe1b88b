#include "db/index_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "db/paths.h"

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

// Why a file of `links` names at `path` is refused, after how it is refused.
std::string names_reason(const char* refusal, const std::string& path, nlink_t links, const char* because) {
    return refusal + path + " has " + std::to_string(links) +
           " names (hard links), and what is written under one name is " + because + " under another";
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
        if (st.st_nlink > 1) return names_reason(READ_ONLY, path, st.st_nlink, "lost");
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
    return names_reason(UNREADABLE, path, st.st_nlink, "not seen");
}

}  // namespace db

#include "scan/volume.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "db/paths.h"
#include "db/sqlite.h"

namespace scan {
namespace {

// The device of the folder at `path`, links followed (a root may be a link to its disk).
std::optional<dev_t> folder_device(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return st.st_dev;
}

std::string parent_folder(const std::string& path) {
    std::string up = db::parent_of(path);
    return up.empty() ? "/" : up;
}

// Whether the scans table records disks: an index served read-only keeps the schema it was
// made with, and then knows of no disk.
bool records_disks(sqlite3* c) {
    return db::Stmt(c, "SELECT disk FROM scans LIMIT 0").ok();
}

// Whether the folder at `path` holds nothing; false when it cannot be read.
bool folder_empty(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

}  // namespace

bool is_volume_top(const std::string& path) {
    if (path == "/") return true;
    const auto dev = folder_device(path);
    const auto up = folder_device(parent_folder(path));
    return dev && up && *dev != *up;
}

std::optional<std::string> disk_top(const std::string& path) {
    const auto dev = folder_device(path);
    if (!dev || path == "/") return std::nullopt;
    std::string top = path;
    while (top != "/") {
        const std::string up = parent_folder(top);
        if (folder_device(up) != dev) break;
        top = up;
    }
    if (top == "/") return std::nullopt;
    return top;
}

std::string disk_name(std::string_view top) {
    const size_t slash = top.rfind('/');
    return std::string(slash == std::string_view::npos ? top : top.substr(slash + 1));
}

bool disk_away(const std::string& top) {
    struct stat st {};
    if (::stat(top.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    // A folder that cannot be looked into further (no permission on the way) is taken as there.
    if (!S_ISDIR(st.st_mode)) return true;
    struct stat up {};
    if (::stat(parent_folder(top).c_str(), &up) != 0) return false;
    return st.st_dev == up.st_dev;
}

util::Result<std::optional<std::string>> recorded_disk(sqlite3* c, const std::string& root) {
    if (!records_disks(c)) return std::optional<std::string>();
    db::Stmt st(c, "SELECT disk FROM scans WHERE root = ? ORDER BY id DESC LIMIT 1");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, root); !s) return util::err(s.message());
    auto row = st.step();
    if (!row) return util::err(row.message());
    if (!*row || st.type(0) != SQLITE_TEXT) return std::optional<std::string>();
    return std::optional<std::string>(st.as_text(0));
}

util::Result<std::optional<std::string>> unrecorded_away(sqlite3* c, const std::string& root) {
    const std::optional<std::string> none;
    // The nearest folder there on the way up; a path that cannot be looked into is taken as there.
    std::string here = root, below;
    struct stat st {};
    while (::stat(here.c_str(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || here == "/") return none;
        below = here;
        here = parent_folder(here);
    }
    if (!S_ISDIR(st.st_mode) || is_volume_top(here)) return none;
    if (here == root && !folder_empty(here)) return none;
    const auto [lo, hi] = db::under_range(root);
    db::Stmt q(c, "SELECT 1 FROM files WHERE path > ? AND path < ? AND dev IS NOT NULL AND dev != ? LIMIT 1");
    if (!q.ok()) return util::err(q.error());
    if (auto s = q.bind_all({lo, hi, static_cast<int64_t>(st.st_dev)}); !s) return util::err(s.message());
    auto row = q.step();
    if (!row) return util::err(row.message());
    if (!*row) return none;
    return std::optional<std::string>(here == root ? root : below);
}

util::Result<std::vector<RootDisk>> root_disks(sqlite3* c) {
    std::vector<RootDisk> out;
    if (!records_disks(c)) return out;
    db::Stmt st(c,
                "SELECT s.root, s.disk FROM scans s JOIN folders f ON f.path = s.root "
                "WHERE s.id IN (SELECT max(id) FROM scans GROUP BY root) AND typeof(s.disk) = 'text' "
                "ORDER BY s.root");
    if (!st.ok()) return util::err(st.error());
    auto read = st.walk([&](const db::Stmt& r) {
        if (r.type(0) != SQLITE_TEXT) return;
        RootDisk d{r.as_text(0), r.as_text(1)};
        d.connected = !disk_away(d.top);
        out.push_back(std::move(d));
    });
    if (!read) return util::err(read.message());
    return out;
}

util::Result<std::vector<std::string>> away_tops(sqlite3* c) {
    auto disks = root_disks(c);
    if (!disks) return util::err(disks.message());
    std::vector<std::string> out;
    for (const RootDisk& d : *disks)
        if (!d.connected) out.push_back(d.top);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string not_connected_text(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out + (names.size() == 1 ? " isn't connected" : " aren't connected");
}

}  // namespace scan

#include "scan/volume.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "corvane_bulk.h"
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
    if (path == "/" || !folder_device(path)) return std::nullopt;
    const auto here = bulk::file_system_of(path);
    std::string top = path;
    while (top != "/") {
        const std::string up = parent_folder(top);
        if (bulk::file_system_of(up) != here) break;
        top = up;
    }
    if (top == "/") return std::nullopt;
    return top;
}

namespace {

// The key in meta of the identity of the disk that the newest scan of `root` recorded.
std::string disk_id_key(const std::string& root) {
    return "disk_id:" + root;
}

// A recorded identity, when it tells disks apart: an index may hold a zero one, which every
// disk without a UUID had, from before such ids were left unrecorded.
std::optional<std::string> telling_id(std::string id) {
    if (!bulk::tells_disks_apart(id)) return std::nullopt;
    return id;
}

}  // namespace

util::Status record_disk_id(sqlite3* c, const std::string& root, const std::optional<std::string>& top) {
    const std::optional<std::string> id = top ? bulk::file_system_id(*top) : std::nullopt;
    db::Stmt st(c, id ? "INSERT OR REPLACE INTO meta(k, v) VALUES(?, ?)" : "DELETE FROM meta WHERE k = ?");
    if (!st.ok()) return st.status();
    if (auto s = st.bind(1, disk_id_key(root)); !s) return s;
    if (id)
        if (auto s = st.bind(2, *id); !s) return s;
    return st.run();
}

std::string disk_name(std::string_view top) {
    const size_t slash = top.rfind('/');
    return std::string(slash == std::string_view::npos ? top : top.substr(slash + 1));
}

util::Result<std::optional<DiskLook>> recorded_disk(sqlite3* c, const std::string& root) {
    if (!records_disks(c)) return std::optional<DiskLook>();
    db::Stmt st(c,
                "SELECT disk, (SELECT v FROM meta WHERE k = ?2 AND typeof(v) = 'text') FROM scans "
                "WHERE root = ?1 ORDER BY id DESC LIMIT 1");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind_all({root, disk_id_key(root)}); !s) return util::err(s.message());
    auto row = st.step();
    if (!row) return util::err(row.message());
    if (!*row || st.type(0) != SQLITE_TEXT) return std::optional<DiskLook>();
    DiskLook d{st.as_text(0), std::nullopt};
    if (st.type(1) == SQLITE_TEXT) d.id = telling_id(st.as_text(1));
    return std::optional<DiskLook>(std::move(d));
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

util::Result<std::vector<RootDisk>> root_disks(sqlite3* c, std::chrono::milliseconds deadline) {
    std::vector<RootDisk> out;
    if (!records_disks(c)) return out;
    db::Stmt st(c,
                "SELECT s.root, s.disk, (SELECT v FROM meta WHERE k = ?1 || s.root AND typeof(v) = 'text') "
                "FROM scans s JOIN folders f ON f.path = s.root "
                "WHERE s.id IN (SELECT max(id) FROM scans GROUP BY root) AND typeof(s.disk) = 'text' "
                "ORDER BY s.root");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, disk_id_key("")); !s) return util::err(s.message());
    std::vector<DiskLook> looks;
    auto read = st.walk([&](const db::Stmt& r) {
        if (r.type(0) != SQLITE_TEXT) return;
        out.push_back(RootDisk{r.as_text(0), r.as_text(1)});
        looks.push_back(DiskLook{r.as_text(1), std::nullopt});
        if (r.type(2) == SQLITE_TEXT) looks.back().id = telling_id(r.as_text(2));
    });
    if (!read) return util::err(read.message());
    const std::vector<Presence> found = presence_of(looks, deadline);
    // Another disk at a disk's place is that disk away: its rows are not the other one's.
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].connected = found[i] == Presence::connected;
        out[i].answers = found[i] != Presence::silent;
    }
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

namespace {

std::string listed(const std::vector<std::string>& names, const char* one, const char* several) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out + (names.size() == 1 ? one : several);
}

}  // namespace

std::string not_connected_text(const std::vector<std::string>& names,
                               const std::vector<std::string>& silent) {
    std::string out;
    if (!names.empty()) out = listed(names, " isn't connected", " aren't connected");
    if (!silent.empty())
        out += (out.empty() ? "" : "; ") + listed(silent, " does not answer", " do not answer");
    return out;
}

std::string replaced_text(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += "; ";
        out += "Another disk is at " + name + "'s place: it was scanned, and its files replace " + name +
               "'s in the index (History and Put Back keep " + name + "'s items)";
    }
    return out;
}

}  // namespace scan

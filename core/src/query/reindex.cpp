// "reindex" and query::reindex: single paths read from the disk into the index without a
// scan (also after "trash_restored" put files back).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <optional>

#include "bulk/list.h"
#include "db/own_files.h"
#include "db/paths.h"
#include "db/projects.h"
#include "db/remove_paths.h"
#include "kind/kind.h"
#include "lastused/recent.h"
#include "lastused/usage.h"
#include "query/history.h"
#include "scan/filerec.h"
#include "scan/volume.h"
#include "util/utf8.h"

namespace query {
namespace {

// (allocated, logical) bytes of every regular file below a package folder, links never
// followed; folders that cannot be listed and entries without a status are passed over.
std::pair<uint64_t, uint64_t> package_sizes(const std::string& root) {
    uint64_t alloc = 0, logical = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        auto listing = bulk::list(folder);
        if (!listing) continue;
        for (const auto& e : *listing) {
            if (!e.meta) continue;
            if (e.meta->kind == bulk::Kind::file) {
                alloc += e.meta->alloc;
                logical += e.meta->logical;
            } else if (e.meta->kind == bulk::Kind::folder) {
                stack.push_back(folder == "/" ? "/" + e.name : folder + "/" + e.name);
            }
        }
    }
    return {alloc, logical};
}

// The row a path gets, or nothing when it is not re-indexed.
std::optional<scan::FileRec> record_for(const std::string& p) {
    // Only absolute paths name what the index holds; nothing inside a photo library is
    // re-indexed by path.
    if (!p.starts_with('/') || p.find(".photoslibrary/") != std::string::npos) return std::nullopt;
    auto meta = bulk::status(p);
    if (!meta) return std::nullopt;
    if (meta->kind == bulk::Kind::folder) {
        if (!kind::is_package_dir(std::string_view(p).substr(p.rfind('/') + 1))) return std::nullopt;
        return scan::file_rec_meta(p, *meta, true, package_sizes(p));
    }
    // Symbolic links, devices, sockets and pipes: the scan gives them no row.
    if (meta->kind != bulk::Kind::file) return std::nullopt;
    return scan::file_rec_meta(p, *meta, false);
}

// Whether the index should hold nothing at the path `p` (in an indexed root): it no longer
// exists, or it is neither a file nor a folder. A path that cannot be read for another
// reason (no permission on the way) keeps what the index has.
bool holds_nothing(const std::string& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Whether nothing is at the path `p` any more.
bool gone(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The path whose rows go for `p`, which holds nothing: `p`, or the highest folder above it
// below its root that is gone as well, or that is a folder no more (a file or a link stands at
// its path): a scan drops that folder with everything in it. A folder on the way that cannot
// be read keeps its rows.
std::string dropped_for(const std::string& p, const std::vector<std::string>& roots) {
    std::string out = p;
    for (const auto& a : db::ancestors(p)) {
        if (std::find(roots.begin(), roots.end(), a) != roots.end()) break;
        struct stat st {};
        if (::lstat(a.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) out = a;
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) break;
        out = a;
    }
    return out;
}

// Whether a path the index should hold is a folder that is not a package.
bool is_plain_folder(const std::string& p) {
    if (!p.starts_with('/') || p.size() < 2 || p.find(".photoslibrary/") != std::string::npos) return false;
    auto meta = bulk::status(p);
    return meta && meta->kind == bulk::Kind::folder &&
           !kind::is_package_dir(std::string_view(p).substr(p.rfind('/') + 1));
}

// The roots a re-indexed path may lie in: every scanned root that still has its folder row
// (a forgotten root has none).
util::Result<std::vector<std::string>> indexed_roots(sqlite3* c) {
    return texts(c, "SELECT DISTINCT s.root FROM scans s JOIN folders f ON f.path = s.root");
}

// Whether the normalised path `p` lies in one of `roots` (or is one), reached from it through
// real folders only: a link below the root would lead the row's status out of every root,
// where a scan never goes. A folder on the way that cannot be read counts as no link (the
// path itself then cannot be read and is skipped).
bool in_indexed_root(const std::string& p, const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        if (p != root && root != "/" && !p.starts_with(root + "/")) continue;
        bool linked = false;
        for (const auto& a : db::ancestors(p)) {
            if (a.size() <= root.size()) break;
            auto meta = bulk::status(a);
            if (meta && meta->kind == bulk::Kind::other) linked = true;
        }
        if (!linked) return true;
    }
    return false;
}

util::Status run(db::Stmt& st, const std::vector<db::Param>& params) {
    st.reset();
    if (auto bound = st.bind_all(params); !bound) return bound;
    return st.run();
}

}  // namespace

util::Status reindex(sqlite3* c, const std::vector<std::string>& given, std::vector<std::string>* refused) {
    // Inside the caller's transaction when it holds one (a put-back commits with its marks),
    // else in a write transaction of its own.
    std::optional<db::Tx> own;
    if (sqlite3_get_autocommit(c)) {
        own.emplace(c);
        if (!own->begun()) return own->begun();
    }
    auto roots = indexed_roots(c);
    if (!roots) return roots.status();
    // What lies on a disk that is not connected is not gone: its rows stay as they are.
    auto away = scan::away_tops(c);
    if (!away) return away.status();
    std::vector<std::string> paths;
    for (const auto& g : given) {
        auto p = db::normal_path(g);
        if (p && in_indexed_root(*p, *roots)) {
            if (!db::under_any(*p, *away)) paths.push_back(std::move(*p));
        } else if (refused) {
            refused->push_back(g);
        }
    }
    db::Stmt insert(c, scan::insert_file_sql());
    db::Stmt old_row(c, "SELECT id, size FROM files WHERE path = ?");
    db::Stmt drop_members(c, "DELETE FROM dup_members WHERE file_id = ? RETURNING group_id");
    db::Stmt grow(c, "UPDATE folders SET size = size + ?, file_count = file_count + ? WHERE path = ?");
    db::Stmt used(c, "UPDATE files SET last_used = ?, use_count = ? WHERE path = ?");
    db::Stmt linked(c, "SELECT 1 FROM files WHERE dev = ? AND ino = ? AND path != ? AND size > 0 LIMIT 1");
    for (const db::Stmt* st : {&insert, &old_row, &drop_members, &grow, &used, &linked})
        if (!st->ok()) return st->status();
    // A re-indexed file gets its last use as a scan gives it (same size rule), so that a
    // file put back from the Trash does not look new.
    std::shared_ptr<const lastused::Recent> recent;
    lastused::Sweeps sweeps;  // an access time a scan found a sweep's is no use here either

    // A plain folder (one put back from the Trash) comes back with everything below it: its
    // row first, at zero, so that the files read in below add themselves to it as to every
    // other ancestor. The paths are taken from the back of a stack, a folder's entries after it.
    db::Stmt folder_row(c,
                        "INSERT OR IGNORE INTO folders(path, parent, name, size, file_count, depth, scan_id) "
                        "VALUES(?, ?, ?, 0, 0, ?, 0)");
    if (!folder_row.ok()) return folder_row.status();
    std::vector<std::string> todo(paths.rbegin(), paths.rend());

    // The index's own files are no files of the user's: a row one of them has is dropped.
    const char* file = sqlite3_db_filename(c, "main");
    const db::IndexFiles index_files = db::IndexFiles::of(file ? file : "");
    const auto index_file = [&](const std::string& p, const scan::FileRec& rec) {
        const size_t slash = p.rfind('/');
        return index_files.holds(slash == 0 ? "/" : std::string_view(p).substr(0, slash),
                                 std::string_view(p).substr(slash + 1), static_cast<dev_t>(rec.dev),
                                 static_cast<ino_t>(rec.ino));
    };

    std::vector<int64_t> groups;
    bool project_read = false;  // a project file was read in: its folder is a project now
    while (!todo.empty()) {
        const std::string p = std::move(todo.back());
        todo.pop_back();
        auto rec = record_for(p);
        if (rec && index_file(p, *rec)) {
            if (auto st = db::remove_paths(c, {p}); !st) return st;
            continue;
        }
        if (!rec) {
            // What a scan would not find there leaves the index as a scan would drop it (a
            // root that is gone keeps its rows, as a scan of it fails).
            const bool root = std::find(roots->begin(), roots->end(), p) != roots->end();
            if (!root && p.starts_with('/') && p.find(".photoslibrary/") == std::string::npos &&
                holds_nothing(p)) {
                const std::string dropped = dropped_for(p, *roots);
                if (auto st = db::remove_paths(c, {dropped}); !st) return st;
                // What stands where a folder was is read as a scan would read it.
                if (dropped != p && !gone(dropped)) todo.push_back(dropped);
                continue;
            }
            if (!is_plain_folder(p)) continue;
            const std::string name = p.substr(p.rfind('/') + 1);
            const int64_t depth = std::count(p.begin(), p.end(), '/');
            if (auto st = run(folder_row, {p, db::parent_of(p), name, depth}); !st) return st;
            auto listing = bulk::list(p);
            if (!listing) continue;
            for (auto& e : *listing)
                if (util::valid_utf8(e.name)) todo.push_back(p + "/" + e.name);
            continue;
        }

        // Of several links to one file, one row holds its space, as in a scan: another name
        // indexed with the space makes this one count nothing.
        if (rec->links > 1 && !rec->whole) {
            linked.reset();
            if (auto bound = linked.bind_all({rec->dev, static_cast<int64_t>(rec->ino), p}); !bound)
                return bound;
            auto held = linked.step();
            if (!held) return held.status();
            if (*held) rec->size = 0;
            linked.reset();
        }

        // A path already indexed keeps its place in the folder totals: only the change in
        // size is added. Its row is replaced under a new id, so the old id's duplicate
        // memberships go (the groups are recounted below).
        int64_t added_bytes = static_cast<int64_t>(rec->size), added_files = 1;
        old_row.reset();
        if (auto bound = old_row.bind(1, p); !bound) return bound;
        auto found = old_row.step();
        if (!found) return found.status();
        if (*found) {
            auto id = old_row.i64(0);
            if (!id) return id.status();
            added_bytes -= old_row.as_i64(1);
            added_files = 0;
            old_row.reset();
            drop_members.reset();
            if (auto bound = drop_members.bind(1, *id); !bound) return bound;
            if (auto s = drop_members.walk([&](const db::Stmt& r) { groups.push_back(r.as_i64(0)); }); !s)
                return s;
        }
        old_row.reset();

        if (auto st = scan::insert_file(insert, *rec, 0); !st) return st;
        if (!rec->whole && kind::is_project_file(std::string_view(p).substr(rec->name_at)))
            project_read = true;
        if (!rec->whole && !rec->dataless && rec->logical >= lastused::MIN_LOGICAL_BYTES) {
            if (!recent) {
                recent = lastused::load();
                sweeps = lastused::stored_sweeps(c);
            }
            const lastused::Usage u = lastused::usage(*recent, p, sweeps, {});
            if (auto st = run(used, {u.last_used ? db::Param(*u.last_used) : db::Param(nullptr),
                                     u.use_count ? db::Param(*u.use_count) : db::Param(nullptr), p});
                !st)
                return st;
        }
        if (added_bytes == 0 && added_files == 0) continue;
        for (const auto& a : db::ancestors(p))
            if (auto st = run(grow, {added_bytes, added_files, a}); !st) return st;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (!groups.empty())
        if (auto st = db::prune_some_groups(c, groups); !st) return st;
    if (project_read)
        if (auto st = db::drop_project_copies(c); !st) return st;
    return own ? own->commit() : util::Status();
}

Outcome op_reindex(sqlite3* c, const json& req) {
    std::vector<std::string> paths;
    if (auto it = req.find("paths"); it != req.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) paths.push_back(v.get<std::string>());
    std::vector<std::string> refused;
    if (auto st = reindex(c, paths, &refused); !st) return util::err(st.message());
    if (refused.empty()) return json(true);
    std::string text = "not in an indexed folder: " + refused.front();
    if (refused.size() > 1) text += " (and " + std::to_string(refused.size() - 1) + " more)";
    return util::err(text);
}

}  // namespace query

// "reindex" and query::reindex: single paths read from the disk into the index without a
// scan (also after "trash_restored" put files back).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "bulk/list.h"
#include "db/paths.h"
#include "kind/kind.h"
#include "query/history.h"
#include "query/remove_paths.h"
#include "scan/filerec.h"

namespace query {
namespace {

double seconds(int64_t sec, uint32_t nsec) {
    return static_cast<double>(sec) + nsec / 1e9;
}

bulk::Kind kind_of_mode(uint32_t mode) {
    if (S_ISREG(mode)) return bulk::Kind::file;
    if (S_ISDIR(mode)) return bulk::Kind::folder;
    return bulk::Kind::other;
}

// The status of the path itself, a link not followed, in the form a folder listing gives
// for its entries (sizes only for regular files).
util::Result<bulk::Meta> own_status(const std::string& path) {
    struct statx sx;
    bulk::Meta m;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        if (!(sx.stx_mask & STATX_TYPE)) return util::err("attributes unavailable");
        m.dev = static_cast<int64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
        if (sx.stx_mask & STATX_INO) m.ino = sx.stx_ino;
        m.kind = kind_of_mode(sx.stx_mode);
        if (m.kind == bulk::Kind::file) {
            if (sx.stx_mask & STATX_BLOCKS) m.alloc = sx.stx_blocks * 512;
            if (sx.stx_mask & STATX_SIZE) m.logical = sx.stx_size;
        }
        if (sx.stx_mask & STATX_BTIME) m.created = seconds(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        if (sx.stx_mask & STATX_MTIME) m.modified = seconds(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        if (sx.stx_mask & STATX_ATIME) m.accessed = seconds(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
        if (sx.stx_mask & STATX_NLINK) m.nlink = sx.stx_nlink;
        if (sx.stx_mask & STATX_MODE) m.mode = sx.stx_mode & 07777;
        return m;
    }
    if (errno != ENOSYS) return util::err(bulk::os_error(errno));
    // Kernels or sandboxes without statx: the plain status call (no creation time).
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return util::err(bulk::os_error(errno));
    m.dev = static_cast<int64_t>(st.st_dev);
    m.ino = st.st_ino;
    m.kind = kind_of_mode(st.st_mode);
    if (m.kind == bulk::Kind::file) {
        m.alloc = static_cast<uint64_t>(st.st_blocks) * 512;
        m.logical = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    m.modified = seconds(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    m.accessed = seconds(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
    m.nlink = static_cast<uint32_t>(st.st_nlink);
    m.mode = st.st_mode & 07777;
    return m;
}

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
    auto meta = own_status(p);
    if (!meta) return std::nullopt;
    if (meta->kind == bulk::Kind::folder) {
        if (!kind::is_package_dir(std::string_view(p).substr(p.rfind('/') + 1))) return std::nullopt;
        return scan::file_rec_meta(p, *meta, true, package_sizes(p));
    }
    return scan::file_rec_meta(p, *meta, false);
}

util::Status run(db::Stmt& st, const std::vector<db::Param>& params) {
    st.reset();
    if (auto bound = st.bind_all(params); !bound) return bound;
    return st.run();
}

}  // namespace

util::Status reindex(sqlite3* c, const std::vector<std::string>& paths) {
    db::Tx tx(c, "BEGIN DEFERRED");
    if (!tx.begun()) return tx.begun();
    db::Stmt insert(c, scan::insert_file_sql());
    db::Stmt old_row(c, "SELECT id, size FROM files WHERE path = ?");
    db::Stmt drop_members(c, "DELETE FROM dup_members WHERE file_id = ? RETURNING group_id");
    db::Stmt grow(c, "UPDATE folders SET size = size + ?, file_count = file_count + ? WHERE path = ?");
    for (const db::Stmt* st : {&insert, &old_row, &drop_members, &grow})
        if (!st->ok()) return st->status();

    std::vector<int64_t> groups;
    for (const auto& p : paths) {
        auto rec = record_for(p);
        if (!rec) continue;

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
            for (;;) {
                auto r = drop_members.step();
                if (!r) return r.status();
                if (!*r) break;
                groups.push_back(drop_members.as_i64(0));
            }
        }
        old_row.reset();

        if (auto st = scan::insert_file(insert, *rec, 0); !st) return st;
        if (added_bytes == 0 && added_files == 0) continue;
        for (const auto& a : db::ancestors(p))
            if (auto st = run(grow, {added_bytes, added_files, a}); !st) return st;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (!groups.empty())
        if (auto st = prune_some_groups(c, groups); !st) return st;
    return tx.commit();
}

Outcome op_reindex(sqlite3* c, const json& req) {
    std::vector<std::string> paths;
    if (auto it = req.find("paths"); it != req.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) paths.push_back(v.get<std::string>());
    if (auto st = reindex(c, paths); !st) return util::err(st.message());
    return json(true);
}

}  // namespace query

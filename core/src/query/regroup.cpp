// Files put back from the Trash go back into the copy groups they were in when they were
// trashed, so that the figures of extra copies are true at once rather than after a scan.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "bulk/list.h"
#include "db/projects.h"
#include "db/remove_paths.h"
#include "dupes/hash.h"
#include "dupes/keeper.h"
#include "kind/kind.h"
#include "query/history.h"

namespace query {
namespace {

// A file the index holds that joins a group: a file put back, or a copy of it still in place.
struct Member {
    dupes::Cand cand;
    int64_t fs = 0;
};

// The file system of an indexed file: its device where the mount table lists it, else what the
// path says (a btrfs subvolume's), else the device.
int64_t file_system(int64_t dev, const std::string& path, const std::set<int64_t>& mounted) {
    if (mounted.count(dev)) return dev;
    return bulk::file_system_of(path, bulk::Link::no_follow).value_or(dev);
}

// The content a group's key names: the key without the "@" and file system that tell groups of
// one content on several file systems apart.
std::string content_of(const std::string& key) {
    return key.substr(0, key.find('@'));
}

const char* const MEMBER_COLUMNS =
    "f.id, f.path, f.logical, f.modified, f.created, f.dev, f.ino, f.ext, f.exec";

// The member a row of MEMBER_COLUMNS (from column `at`) makes.
Member member_of(const db::Stmt& r, int at, const std::set<int64_t>& mounted) {
    Member m;
    m.cand.id = r.as_i64(at);
    m.cand.path = r.as_text(at + 1);
    m.cand.logical = r.as_i64(at + 2);
    m.cand.modified = sqlite3_column_double(r.raw(), at + 3);
    m.cand.created = sqlite3_column_double(r.raw(), at + 4);
    m.cand.dev = r.as_i64(at + 5);
    m.cand.ino = r.as_i64(at + 6);
    m.cand.ext = r.type(at + 7) == SQLITE_TEXT ? r.as_text(at + 7) : std::string();
    m.cand.exec = r.as_i64(at + 8) != 0;
    m.fs = file_system(m.cand.dev, m.cand.path, mounted);
    return m;
}

}  // namespace

util::Status regroup(sqlite3* c, const std::vector<std::pair<int64_t, std::string>>& entries) {
    auto projects = db::Projects::load(c);
    if (!projects) return projects.status();
    std::set<int64_t> mounted;
    for (const auto& [at, dev] : bulk::mount_points()) mounted.insert(dev);

    // The files put back, by the key of the group each was in: those that are indexed again as
    // they were trashed (same length and modification time), in no group now and in no project.
    std::map<std::string, std::vector<Member>> back;
    {
        db::Stmt kept(c, "SELECT sub, hash, logical, modified FROM trash_copies WHERE entry = ?");
        db::Stmt row(c, std::string("SELECT ") + MEMBER_COLUMNS +
                            " FROM files f WHERE f.path = ? AND f.is_package = 0 AND f.dataless = 0 "
                            "AND NOT EXISTS (SELECT 1 FROM dup_members m WHERE m.file_id = f.id)");
        for (const db::Stmt* st : {&kept, &row})
            if (!st->ok()) return st->status();
        for (const auto& [entry, original] : entries) {
            kept.reset();
            if (auto s = kept.bind(1, entry); !s) return s;
            std::vector<std::tuple<std::string, std::string, int64_t, double>> copies;
            if (auto s = kept.walk([&](const db::Stmt& r) {
                    if (r.type(1) != SQLITE_TEXT) return;
                    copies.emplace_back(original + r.as_text(0), r.as_text(1), r.as_i64(2),
                                        sqlite3_column_double(r.raw(), 3));
                });
                !s)
                return s;
            for (const auto& [path, key, logical, modified] : copies) {
                if (projects->holds(path)) continue;
                row.reset();
                if (auto s = row.bind(1, path); !s) return s;
                auto found = row.step();
                if (!found) return found.status();
                if (!*found) continue;
                Member m = member_of(row, 0, mounted);
                row.reset();
                if (m.cand.logical != logical || m.cand.modified != modified) continue;
                back[key].push_back(std::move(m));
            }
        }
    }
    if (back.empty()) return {};

    db::Stmt group_of(c, "SELECT id FROM dup_groups WHERE hash = ?");
    db::Stmt join(c, "INSERT OR IGNORE INTO dup_members(group_id, file_id, app_owned) VALUES(?,?,?)");
    db::Stmt add_group(c,
                       "INSERT INTO dup_groups(hash, size, count, wasted, keeper, user_count, user_wasted) "
                       "VALUES(?,?,0,0,?,0,0)");
    for (const db::Stmt* st : {&group_of, &join, &add_group})
        if (!st->ok()) return st->status();
    auto join_all = [&](int64_t group, std::vector<dupes::Cand>& members) -> util::Status {
        for (dupes::Cand& m : members) {
            join.reset();
            const db::Param owner = m.app_owned ? db::Param(std::string(*m.app_owned)) : db::Param(nullptr);
            if (auto s = join.bind_all({group, m.id, owner}); !s) return s;
            if (auto s = join.run(); !s) return s;
        }
        return {};
    };

    std::vector<int64_t> touched;
    std::map<std::string, std::vector<std::string>> gone;  // content -> keys whose group is gone
    for (auto& [key, members] : back) {
        group_of.reset();
        if (auto s = group_of.bind(1, key); !s) return s;
        auto found = group_of.step();
        if (!found) return found.status();
        if (!*found) {
            gone[content_of(key)].push_back(key);
            continue;
        }
        const int64_t id = group_of.as_i64(0);
        group_of.reset();
        std::vector<dupes::Cand> cands;
        for (Member& m : members) {
            m.cand.app_owned = kind::app_owned(m.cand.path, m.cand.ext, m.cand.exec);
            cands.push_back(m.cand);
        }
        if (auto s = join_all(id, cands); !s) return s;
        touched.push_back(id);
    }

    // A group left with one copy went when the others were trashed: its copies still in place
    // are found by their content in hash_cache, where the duplicate pass left it (rows still
    // valid for the indexed file: same length and modification time).
    if (!gone.empty()) {
        std::map<std::string, std::vector<Member>> in_place;
        db::Stmt cached(c, std::string("SELECT h.hash, h.head, ") + MEMBER_COLUMNS +
                               " FROM hash_cache h JOIN files f ON f.path = h.path "
                               "WHERE h.logical = f.logical AND h.modified = f.modified AND f.is_package = 0 "
                               "AND f.dataless = 0 AND NOT EXISTS "
                               "(SELECT 1 FROM dup_members m WHERE m.file_id = f.id)");
        if (!cached.ok()) return cached.status();
        if (auto s = cached.walk([&](const db::Stmt& r) {
                // Files wholly covered by their head are grouped by it, longer ones by their hash.
                std::string content;
                if (r.as_i64(4) > dupes::HEAD_COVERS) {
                    if (r.type(0) != SQLITE_TEXT) return;
                    content = r.as_text(0);
                } else {
                    if (r.type(1) != SQLITE_BLOB || sqlite3_column_bytes(r.raw(), 1) != 16) return;
                    content =
                        dupes::hex(static_cast<const unsigned char*>(sqlite3_column_blob(r.raw(), 1)), 16);
                }
                if (!gone.count(content)) return;
                const std::string path = r.as_text(3);
                if (projects->holds(path)) return;
                in_place[content].push_back(member_of(r, 2, mounted));
            });
            !s)
            return s;

        for (const auto& [content, keys] : gone)
            for (const std::string& key : keys) {
                std::vector<Member>& members = back[key];
                const int64_t fs = members.front().fs;
                // The copies on the file system of the files put back, each file once (a hard
                // link is the same file, and a file put back is found in place too).
                std::set<int64_t> ids;
                std::set<std::pair<int64_t, int64_t>> files;
                std::vector<dupes::Cand> cands;
                auto take = [&](const Member& m) {
                    if (m.fs != fs || m.cand.logical != members.front().cand.logical) return;
                    if (!ids.insert(m.cand.id).second || !files.insert({m.cand.dev, m.cand.ino}).second)
                        return;
                    cands.push_back(m.cand);
                    cands.back().app_owned = kind::app_owned(m.cand.path, m.cand.ext, m.cand.exec);
                };
                for (const Member& m : members) take(m);
                for (const Member& m : in_place[content]) take(m);
                if (cands.size() < 2) continue;
                // In candidate order, as the duplicate pass has them: by file id.
                std::sort(cands.begin(), cands.end(),
                          [](const dupes::Cand& a, const dupes::Cand& b) { return a.id < b.id; });
                std::vector<size_t> order(cands.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                const int64_t keeper = cands[dupes::keeper_of(cands, order)].id;
                add_group.reset();
                if (auto s = add_group.bind_all({key, cands.front().logical, keeper}); !s) return s;
                if (auto s = add_group.run(); !s) return s;
                const int64_t id = sqlite3_last_insert_rowid(c);
                if (auto s = join_all(id, cands); !s) return s;
                touched.push_back(id);
            }
    }
    // Counted as the removals count them: copies, extra bytes, the user's copies.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    return db::prune_some_groups(c, touched);
}

}  // namespace query

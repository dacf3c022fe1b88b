/*
 * Takes paths out of the index and keeps the totals that depend on them in step: the size and file
 * count of the folders above, and the counts, wasted bytes and keeper of duplicate groups.
 * remove_paths deletes path by path, collecting the ids of the groups that lose members, and hands
 * these to prune_some_groups once the deletions are done. prune_groups brings the whole group
 * table up to date in bulk instead. Neither prune function opens a transaction, so a caller that
 * needs its changes to land together must hold one.
 */
#include "db/remove_paths.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "db/paths.h"
#include "db/sqlite.h"

namespace db {
namespace {

using Amount = std::optional<std::pair<int64_t, int64_t>>;

// The amount a path holds in the index, (bytes, files), from the first statement that has a
// row for it; nothing when none has one.
util::Result<Amount> amount(std::initializer_list<db::Stmt*> statements, const std::string& p) {
    for (db::Stmt* st : statements) {
        st->reset();
        if (auto s = st->bind(1, p); !s) return util::err(s.message());
        auto r = st->step();
        if (!r) return util::err(r.message());
        if (!*r) continue;
        auto row = st->row<int64_t, int64_t>();
        // The values are already copied out; the reset ends the read before the caller deletes
        // from the same tables.
        st->reset();
        if (!row) return util::err(row.message());
        return Amount(std::pair{std::get<0>(*row), std::get<1>(*row)});
    }
    return Amount();
}

// The reset comes first because SQLite refuses to bind to a statement that has been stepped and
// not reset.
util::Status run_with(db::Stmt& st, const std::vector<db::Param>& params) {
    st.reset();
    if (auto s = st.bind_all(params); !s) return s;
    return st.run();
}

}  // namespace

util::Status remove_paths(sqlite3* c, const std::vector<std::string>& paths) {
    // Inside the caller's transaction when it holds one, so that what it wrote and this
    // removal commit together; else in a write transaction of its own.
    std::optional<db::Tx> own;
    // Autocommit is on exactly when the connection has no transaction open.
    if (sqlite3_get_autocommit(c)) {
        own.emplace(c);
        if (!own->begun()) return own->begun();
    }
    // The constant 1 gives a file the same (bytes, files) shape as a folder's row.
    db::Stmt file_size(c, "SELECT size, 1 FROM files WHERE path = ?");
    db::Stmt folder_size(c, "SELECT size, file_count FROM folders WHERE path = ?");
    // Finds members through the ids in files, so it must run before drop_files. It returns a group
    // id for each member removed, so one group can come back many times.
    db::Stmt drop_members(c,
                          "DELETE FROM dup_members WHERE file_id IN (SELECT id FROM files WHERE path = ?1 OR "
                          "(path >= ?2 AND path < ?3)) RETURNING group_id");
    db::Stmt drop_files(c, "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    db::Stmt drop_folders(c, "DELETE FROM folders WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    db::Stmt shrink(c, "UPDATE folders SET size = size - ?, file_count = file_count - ? WHERE path = ?");
    for (const db::Stmt* st : {&file_size, &folder_size, &drop_members, &drop_files, &drop_folders, &shrink})
        if (!st->ok()) return st->status();

    std::vector<int64_t> groups;
    for (const auto& p : paths) {
        // The range is half-open: lo is included, hi is not.
        auto [lo, hi] = db::under_range(p);
        // Read just before this path's own deletions, so a folder listed after a path
        // inside it only accounts for what is left of it.
        auto got = amount({&file_size, &folder_size}, p);
        if (!got) return got.status();
        // A path with no row of its own is skipped, so a repeated path, or one inside a folder
        // already removed, is not subtracted twice. With a 10-byte file in a folder of 100 bytes
        // and 5 files, listing the file first leaves the folder 90 and 4, and the folders above
        // lose 10 and 1, then 90 and 4.
        if (!*got) continue;
        const auto [bytes, files] = **got;
        std::vector<db::Param> range{p, lo, hi};

        drop_members.reset();
        if (auto s = drop_members.bind_all(range); !s) return s;
        if (auto s = drop_members.walk([&](const db::Stmt& r) { groups.push_back(r.as_i64(0)); }); !s)
            return s;
        if (auto s = run_with(drop_files, range); !s) return s;
        if (auto s = run_with(drop_folders, range); !s) return s;
        for (const auto& a : db::ancestors(p))
            if (auto s = run_with(shrink, {bytes, files, a}); !s) return s;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (auto s = prune_some_groups(c, groups); !s) return s;
    // Inside a caller's transaction nothing is committed here; that stays with the caller.
    return own ? own->commit() : util::Status();
}

util::Status prune_some_groups(sqlite3* c, const std::vector<int64_t>& group_ids) {
    if (group_ids.empty()) return {};
    // A sum over no rows is NULL, hence the coalesce to 0.
    db::Stmt counts(
        c, "SELECT count(*), coalesce(sum(app_owned IS NULL), 0) FROM dup_members WHERE group_id = ?");
    // The IS NOT NULL test sorts as 0 or 1, so members without app_owned come first, then the
    // lowest file_id.
    db::Stmt first(
        c,
        "SELECT file_id FROM dup_members WHERE group_id = ? ORDER BY app_owned IS NOT NULL, file_id "
        "LIMIT 1");
    db::Stmt drop_members(c, "DELETE FROM dup_members WHERE group_id = ?");
    db::Stmt drop_group(c, "DELETE FROM dup_groups WHERE id = ?");
    db::Stmt has_keeper(c,
                        "SELECT EXISTS(SELECT 1 FROM dup_members m JOIN dup_groups d ON d.id = m.group_id "
                        "WHERE d.id = ?1 AND m.file_id = d.keeper)");
    db::Stmt set_keeper(c, "UPDATE dup_groups SET keeper = ? WHERE id = ?");
    // One copy is not waste: with size 100, three members and one of them app-owned, wasted is 200
    // and user_wasted 100. The max keeps user_wasted at 0 when every member is app-owned.
    db::Stmt recount(c,
                     "UPDATE dup_groups SET count = ?1, wasted = size * (?1 - 1), user_count = ?3, "
                     "user_wasted = size * max(?3 - 1, 0) WHERE id = ?2");
    for (const db::Stmt* st :
         {&counts, &first, &drop_members, &drop_group, &has_keeper, &set_keeper, &recount})
        if (!st->ok()) return st->status();

    for (int64_t id : group_ids) {
        counts.reset();
        if (auto s = counts.bind(1, id); !s) return s;
        auto row = counts.step();
        if (!row) return row.status();
        int64_t count = *row ? counts.as_i64(0) : 0;
        int64_t user = *row ? counts.as_i64(1) : 0;
        // A single file left is no duplicate, so its membership goes along with the group.
        if (count < 2) {
            if (auto s = run_with(drop_members, {id}); !s) return s;
            if (auto s = run_with(drop_group, {id}); !s) return s;
            continue;
        }
        has_keeper.reset();
        if (auto s = has_keeper.bind(1, id); !s) return s;
        auto kept = has_keeper.step();
        if (!kept) return kept.status();
        // A keeper that is still a member stays, even if another would now sort first.
        if (*kept && has_keeper.as_i64(0) == 0) {
            first.reset();
            if (auto s = first.bind(1, id); !s) return s;
            auto f = first.step();
            if (!f) return f.status();
            if (*f)
                if (auto s = run_with(set_keeper, {first.as_i64(0), id}); !s) return s;
        }
        if (auto s = run_with(recount, {count, id, user}); !s) return s;
    }
    return {};
}

// The order matters: an UPDATE reads a row's old values, so count must be stored by one statement
// before the next derives wasted from it, and likewise user_count before user_wasted. Members of
// groups below two go before the groups, whose count selects them.
util::Status prune_groups(sqlite3* c) {
    return db::exec(
        c,
        "UPDATE dup_groups SET count = (SELECT count(*) FROM dup_members m WHERE m.group_id = dup_groups.id);"
        "UPDATE dup_groups SET wasted = size * (count - 1);"
        "UPDATE dup_groups SET user_count = (SELECT count(*) FROM dup_members m WHERE m.group_id = "
        "dup_groups.id "
        "AND m.app_owned IS NULL);"
        "UPDATE dup_groups SET user_wasted = size * max(user_count - 1, 0);"
        "UPDATE dup_groups SET keeper = (SELECT file_id FROM dup_members m WHERE m.group_id = dup_groups.id "
        "ORDER BY m.app_owned IS NOT NULL, m.file_id LIMIT 1)\n"
        "WHERE keeper NOT IN (SELECT file_id FROM dup_members m WHERE m.group_id = dup_groups.id);"
        "DELETE FROM dup_members WHERE group_id IN (SELECT id FROM dup_groups WHERE count < 2);"
        "DELETE FROM dup_groups WHERE count < 2;");
}

}  // namespace db

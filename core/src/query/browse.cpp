// Read-only operations behind the folder browser: "roots", "folder", "grew", "scans",
// and "progress" when it reaches the dispatcher.
#include "query/browse.h"

#include <algorithm>

#include "db/paths.h"
#include "db/schema.h"
#include "query/linked.h"
#include "query/ops.h"
#include "query/records.h"
#include "scan/state.h"
#include "scan/volume.h"

namespace query {
namespace {

// scan_json reads these nine columns by position, so their order here and the indexes there must
// change together. The text ends after the table name so that a caller can append its own ORDER BY
// and LIMIT.
const char* const SCAN_COLUMNS =
    "SELECT id, root, started_at, finished_at, state, file_count, total_bytes, error_count, error FROM scans";

// A missing or non-integer size counts as 0, so such a record sorts after every item with a
// positive size instead of stopping the sort.
int64_t size_of(const json& item) {
    auto it = item.find("size");
    return it != item.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

void sort_by_size(std::vector<json>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const json& a, const json& b) { return size_of(a) > size_of(b); });
}

// A file record of a listing, with "links" when the file has other names; column 14 holds
// the link count.
util::Result<json> listed_file(const db::Stmt& r) {
    // A count of 1 or NULL adds no "links" field; a count of 3 adds "links": 3. The queries using
    // this mapper must therefore select f.links right after FILE_COLUMNS.
    auto item = file_json(r);
    if (item && r.type(14) == SQLITE_INTEGER && r.as_i64(14) > 1) (*item)["links"] = r.as_i64(14);
    return item;
}

// Adds to each folder record what its files share with other names (query/linked.h).
util::Status add_linked_all(sqlite3* c, json& folder, json& folders) {
    // One LinkedFiles object serves the folder and all its subfolders. The first failure ends the
    // work, and op_folder then fails as a whole.
    LinkedFiles linked(c);
    auto one = [&linked](json& item) -> util::Status {
        const auto& path = item["path"];
        if (!path.is_string()) return {};
        auto got = linked.below(path.get_ref<const std::string&>());
        if (!got) return got.status();
        add_linked(item, *got);
        return {};
    };
    // The folder is null when op_folder found no record for the path; its subfolders are still
    // handled.
    if (folder.is_object())
        if (auto s = one(folder); !s) return s;
    for (json& item : folders)
        if (auto s = one(item); !s) return s;
    return {};
}

}  // namespace

// Only id and root are read as required values; the other seven may be NULL and come out as JSON
// null, as a scan without an end time does. Column 8 is the error text, which a caller's SELECT
// has to supply as well.
util::Result<json> scan_json(const db::Stmt& r) {
    auto id = r.i64(0);
    if (!id) return util::err(id.message());
    auto root = r.text(1);
    if (!root) return util::err(root.message());
    auto started = r.f64_opt(2);
    if (!started) return util::err(started.message());
    auto finished = r.f64_opt(3);
    if (!finished) return util::err(finished.message());
    auto state = r.text_opt(4);
    if (!state) return util::err(state.message());
    auto files = r.i64_opt(5);
    if (!files) return util::err(files.message());
    auto bytes = r.i64_opt(6);
    if (!bytes) return util::err(bytes.message());
    auto errors = r.i64_opt(7);
    if (!errors) return util::err(errors.message());
    auto reason = r.text_opt(8);
    if (!reason) return util::err(reason.message());
    auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    return json{{"error", opt(*reason)},
                {"errorCount", opt(*errors)},
                {"fileCount", opt(*files)},
                {"finishedAt", opt(*finished)},
                {"id", *id},
                {"root", *root},
                {"startedAt", opt(*started)},
                {"state", opt(*state)},
                {"totalBytes", opt(*bytes)}};
}

// Works in two steps: it reads every distinct root and drops the nested ones, then looks up the
// folder record of each that remains. Sorting comes last because the lookups run one root at a
// time.
Outcome roots(sqlite3* c) {
    std::vector<std::string> all;
    {
        db::Stmt st(c, "SELECT DISTINCT root FROM scans");
        if (!st.ok()) return util::err(st.error());
        auto read = st.walk([&all](const db::Stmt& r) {
            if (r.type(0) == SQLITE_TEXT) all.push_back(r.as_text(0));
        });
        if (!read) return read;
    }
    std::vector<std::string> kept;
    for (const auto& r : all) {
        // The added slash makes this a test on whole path parts: with "/data" and "/data/a" the
        // second is dropped, while "/data2" stays because it does not start with "/data/". A root
        // of "/" needs its own case, since "/" plus a slash would match nothing useful.
        bool inside = std::any_of(all.begin(), all.end(), [&](const std::string& o) {
            if (o == r) return false;
            return o == "/" || r.starts_with(o + "/");
        });
        if (!inside) kept.push_back(r);
    }
    db::Stmt st(c, "SELECT path, name, size, file_count FROM folders WHERE path = ?");
    if (!st.ok()) return util::err(st.error());
    std::vector<json> items;
    for (const auto& r : kept) {
        // The statement is reused for every root, and SQLite refuses to bind to one that has been
        // stepped and not reset.
        st.reset();
        if (!st.bind(1, r)) continue;
        auto row = st.step();
        // A root without a folder record is left out of the answer; it does not fail the others.
        if (!row || !*row) continue;
        auto item = folder_json(st);
        if (item) items.push_back(std::move(item).value());
    }
    sort_by_size(items);
    return json(std::move(items));
}

Outcome grew(sqlite3* c, int64_t limit) {
    // The higher of the two scan ids is the present state and the lower the earlier one. With a
    // single id both would be the same scan, so the count test returns no rows. The join leaves
    // out folders found in only one scan. Ranking uses the absolute change: a folder going from
    // 500 to 200 has delta -300 and comes before one that grew by 100.
    std::string sql =
        "WITH ids AS (SELECT DISTINCT scan_id FROM folder_history ORDER BY scan_id DESC LIMIT 2), "
        "cur AS (SELECT path, size FROM folder_history WHERE scan_id = (SELECT max(scan_id) FROM ids)), "
        "prev AS (SELECT path, size FROM folder_history WHERE scan_id = (SELECT min(scan_id) FROM ids)) "
        "SELECT cur.path, cur.size, prev.size, cur.size - prev.size AS d "
        "FROM cur JOIN prev USING(path) "
        "WHERE (SELECT count(*) FROM ids) = 2 AND d != 0 "
        "ORDER BY abs(d) DESC LIMIT " +
        std::to_string(limit);
    return rows_array(c, sql, {}, [](const db::Stmt& r) -> util::Result<json> {
        auto path = r.text(0);
        if (!path) return util::err(path.message());
        auto size = r.i64(1);
        if (!size) return util::err(size.message());
        auto before = r.i64(2);
        if (!before) return util::err(before.message());
        auto delta = r.i64(3);
        if (!delta) return util::err(delta.message());
        return json{{"before", *before}, {"delta", *delta}, {"path", *path}, {"size", *size}};
    });
}

Outcome op_progress(sqlite3*, const json&) {
    return scan::progress_snapshot();
}

// Takes the sorted list from roots and attaches the disk state by exact match on the root path. A
// root with no matching disk entry simply has no "disk" field, so readers must allow for its
// absence.
Outcome op_roots(sqlite3* c, const json&) {
    auto out = roots(c);
    if (!out) return out;
    auto disks = scan::root_disks(c);
    if (!disks) return util::err(disks.message());
    json items = std::move(out).value();
    for (json& item : items) {
        const auto& path = item["path"];
        if (!path.is_string()) continue;
        for (const scan::RootDisk& d : *disks)
            if (d.root == path.get_ref<const std::string&>())
                item["disk"] = json{{"answers", d.answers},
                                    {"connected", d.connected},
                                    {"name", scan::disk_name(d.top)},
                                    {"top", d.top}};
    }
    return items;
}

Outcome op_grew(sqlite3* c, const json& req) {
    return grew(c, n(req, "limit").value_or(30));
}

Outcome op_scans(sqlite3* c, const json&) {
    return rows_array(c, std::string(SCAN_COLUMNS) + " ORDER BY id DESC LIMIT 30", {}, scan_json);
}

Outcome op_folder(sqlite3* c, const json& req) {
    auto path = s(req, "path");
    if (!path) return util::err("path required");
    // The limit applies to subfolders and files separately, so 300 allows up to 600 entries. It is
    // a number turned into decimal text, which is why it can be joined into the SQL; SQLite reads
    // a negative one as no limit.
    const std::string limit = std::to_string(n(req, "limit").value_or(300));

    // Stays null when the path has no folder record or its lookup fails; the listing of children
    // goes on regardless.
    json folder = nullptr;
    {
        db::Stmt st(c, "SELECT path, name, size, file_count FROM folders WHERE path = ?");
        if (st.ok() && st.bind(1, *path)) {
            auto r = st.step();
            if (r && *r) {
                auto item = folder_json(st);
                if (item) folder = std::move(item).value();
            }
        }
    }

    auto folders = rows_array(
        c,
        "SELECT path, name, size, file_count FROM folders WHERE parent = ? ORDER BY size DESC LIMIT " + limit,
        {*path}, folder_json);
    if (!folders) return folders;

    json files = json::array();
    // Without the files_dir index, looking up by the hash in f.dir would scan the table, so the
    // other branch compares the parent path as text. Both use the same columns and mapper, which
    // keeps the records alike.
    auto by_dir = db::has_index(c, "files_dir");
    if (!by_dir) return util::err(by_dir.message());
    if (*by_dir) {
        auto found = rows(c,
                          std::string("SELECT ") + FILE_COLUMNS +
                              ", f.links FROM files f WHERE f.dir = ? ORDER BY f.size DESC LIMIT " + limit,
                          {db::fnv1a(*path)}, listed_file);
        if (!found) return util::err(found.message());
        // Folders whose paths hash alike share a key: keep only this folder's direct children.
        const std::string prefix = *path == "/" ? "/" : *path + "/";
        for (auto& f : found.value()) {
            const auto& p = f["path"];
            if (!p.is_string()) continue;
            const auto& ps = p.get_ref<const std::string&>();
            // For "/a" the prefix is "/a/": "/a/x" passes, "/b/x" fails the first test, and
            // "/a/b/x" fails the second because another slash follows the prefix.
            if (ps.starts_with(prefix) && ps.find('/', prefix.size()) == std::string::npos)
                files.push_back(std::move(f));
        }
    } else {
        auto found =
            rows_array(c,
                       std::string("SELECT ") + FILE_COLUMNS +
                           ", f.links FROM files f WHERE f.parent = ? ORDER BY f.size DESC LIMIT " + limit,
                       {*path}, listed_file);
        if (!found) return found;
        files = std::move(found).value();
    }
    json subfolders = std::move(folders).value();
    // Runs after both listings are complete, since it adds fields to the finished folder records
    // in place.
    if (auto s = add_linked_all(c, folder, subfolders); !s) return util::err(s.message());
    return json{
        {"files", std::move(files)}, {"folder", std::move(folder)}, {"folders", std::move(subfolders)}};
}

}  // namespace query

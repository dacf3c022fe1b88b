#include "query/overview.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/generation.h"
#include "db/paths.h"
#include "db/sqlite.h"
#include "kind/kind.h"
#include "query/browse.h"
#include "query/candidates_cache.h"
#include "query/records.h"
#include "util/home.h"

namespace query {

OverviewCache OVERVIEW_CACHE;

namespace {

constexpr const char* CATEGORY_IDS[] = {"media",     "developer", "apps", "app_data",
                                        "documents", "downloads", "other"};

int64_t size_of(const json& item) {
    auto it = item.find("size");
    return it != item.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Path tests with the home folder bound as a parameter. They compare bytes, as kind::category
// does (LIKE would ignore letter case, and a "%" or "_" in the home path would widen it): a
// prefix P matches the paths from P up to, not including, P with its last byte raised by one.
struct PathTests {
    std::vector<db::Param> params;

    // Paths that begin with `prefix` (which ends in "/" or ".").
    std::string starts_with(std::string prefix) {
        std::string end = prefix;
        end.back() = static_cast<char>(end.back() + 1);
        return range(">=", std::move(prefix), std::move(end));
    }

    // Paths strictly below `folder`: its path, "/", and at least one more byte.
    std::string below(std::string_view folder) {
        return range(">", std::string(folder) + "/", std::string(folder) + "0");
    }

    // The parameters are numbered, so the fragments may be built in any order (the operands
    // of one + chain are not evaluated left to right).
    std::string range(const char* low_test, std::string lo, std::string hi) {
        params.emplace_back(std::move(lo));
        const std::string a = std::to_string(params.size());
        params.emplace_back(std::move(hi));
        const std::string b = std::to_string(params.size());
        return std::string("(path ") + low_test + " ?" + a + " AND path < ?" + b + ")";
    }

    // Below the user's XDG data, config or cache folder: an absolute $XDG_*_HOME, else the
    // default below the home folder (a value of "/" counts as unset), as kind::category sees them.
    std::string in_xdg_app_data(std::string_view home) {
        std::string out = "(";
        for (const std::string& folder : kind::xdg_app_data_folders(home))
            out += (out.size() > 1 ? " OR " : "") + below(folder);
        return out + ")";
    }
};

util::Result<json> category_json(const db::Stmt& r) {
    const int64_t code = r.type(0) == SQLITE_INTEGER ? r.as_i64(0) : -1;
    auto bytes = r.i64_opt(1);
    if (!bytes) return util::err(bytes.message());
    const char* id = code >= 0 && code < 7 ? CATEGORY_IDS[code] : "other";
    return json{{"bytes", bytes->value_or(0)}, {"id", id}};
}

// The first row of a statement of two integer columns.
util::Result<std::pair<int64_t, int64_t>> two_ints(sqlite3* c, const char* sql) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return std::pair<int64_t, int64_t>{0, 0};
    auto a = st.i64(0);
    if (!a) return util::err(a.message());
    auto b = st.i64(1);
    if (!b) return util::err(b.message());
    return std::pair{*a, *b};
}

// Everything the cache keeps, read from the index.
Outcome compute(sqlite3* c) {
    auto totals = two_ints(c, "SELECT count(*), coalesce(sum(size),0) FROM files");
    if (!totals) return util::err(totals.message());

    auto top_files =
        rows_array(c, std::string("SELECT ") + FILE_COLUMNS + " FROM files f ORDER BY f.size DESC LIMIT 10",
                   {}, file_json);
    if (!top_files) return top_files;

    auto root_list = roots(c);
    if (!root_list) return root_list;

    std::vector<json> top_folders;
    for (const json& root : root_list.value()) {
        auto p = root.find("path");
        std::string path = p != root.end() && p->is_string() ? p->get<std::string>() : std::string();
        auto children = rows(
            c,
            "SELECT path, name, size, file_count FROM folders WHERE parent = ? ORDER BY size DESC LIMIT 10",
            {std::move(path)}, folder_json);
        if (!children) return util::err(children.message());
        for (auto& f : children.value()) top_folders.push_back(std::move(f));
    }
    std::stable_sort(top_folders.begin(), top_folders.end(),
                     [](const json& a, const json& b) { return size_of(a) > size_of(b); });
    if (top_folders.size() > 10) top_folders.resize(10);

    auto dups =
        two_ints(c, "SELECT count(*), coalesce(sum(user_wasted),0) FROM dup_groups WHERE user_count >= 2");
    if (!dups) return util::err(dups.message());

    // Rows indexed before categories existed have none until the post-scan backfill.
    bool uncategorised = false;
    {
        db::Stmt probe(c, "SELECT 1 FROM files WHERE cat IS NULL LIMIT 1");
        if (probe.ok()) {
            auto r = probe.step();
            uncategorised = r && *r;
        }
    }
    auto categories = uncategorised
                          ? categories_on_the_fly(c)
                          : rows_array(c, "SELECT cat, sum(size) FROM files GROUP BY cat", {}, category_json);
    if (!categories) return categories;

    json last_scan = nullptr;
    {
        db::Stmt st(
            c,
            "SELECT id, root, started_at, finished_at, state, file_count, total_bytes, error_count, error "
            "FROM scans "
            "ORDER BY id DESC LIMIT 1");
        if (st.ok()) {
            auto r = st.step();
            if (r && *r)
                if (auto item = scan_json(st)) last_scan = std::move(item).value();
        }
    }

    auto grown = grew(c, 10);
    if (!grown) return grown;

    return json{{"bytes", totals->second},
                {"categories", std::move(categories).value()},
                {"dupGroups", dups->first},
                {"dupWasted", dups->second},
                {"files", totals->first},
                {"grew", std::move(grown).value()},
                {"lastScan", std::move(last_scan)},
                {"roots", std::move(root_list).value()},
                {"topFiles", std::move(top_files).value()},
                {"topFolders", std::move(top_folders)}};
}

// Free and total bytes of the home folder's volume, or null when it cannot be read.
json disk() {
    struct statvfs vfs;
    if (::statvfs(util::home().c_str(), &vfs) != 0) return nullptr;
    const auto unit = static_cast<int64_t>(vfs.f_frsize);
    return json{{"free", static_cast<int64_t>(vfs.f_bavail) * unit},
                {"total", static_cast<int64_t>(vfs.f_blocks) * unit}};
}

}  // namespace

Outcome categories_on_the_fly(sqlite3* c) {
    const std::string home = util::home();
    PathTests t;
    // The branches in kind::category's order.
    std::string sql = "SELECT CASE\nWHEN kind IN ('image','video','audio','library') THEN 0\n";
    sql += "WHEN " + t.starts_with(home + "/Library/Developer/") + " OR (" + t.starts_with(home + "/.") +
           " AND NOT " + t.in_xdg_app_data(home) + ") OR kind IN ('code','binary') THEN 1\n";
    sql += "WHEN kind = 'app' OR " + t.starts_with("/Applications/") + " OR " +
           t.starts_with(home + "/Applications/") + " THEN 2\n";
    sql += "WHEN " + t.starts_with(home + "/Library/") + " OR " + t.in_xdg_app_data(home) + " THEN 3\n";
    sql += "WHEN kind = 'document' THEN 4\n";
    sql += "WHEN " + t.starts_with(home + "/Downloads/") + " THEN 5\n";
    sql += "ELSE 6 END AS c, sum(size) FROM files GROUP BY c";
    return rows_array(c, sql, t.params, category_json);
}

Outcome op_overview(sqlite3* c, const json& req) {
    const uint64_t g = db::index_word(c).key();
    std::shared_ptr<const json> cached;
    {
        std::lock_guard lock(OVERVIEW_CACHE.mutex);
        if (OVERVIEW_CACHE.value && OVERVIEW_CACHE.generation == g) cached = OVERVIEW_CACHE.value;
    }
    json out;
    if (cached) {
        out = *cached;
    } else {
        auto fresh = compute(c);
        if (!fresh) return fresh;
        out = std::move(fresh).value();
        auto stored = std::make_shared<const json>(out);
        std::shared_ptr<const json> old;  // released after the mutex
        {
            std::lock_guard lock(OVERVIEW_CACHE.mutex);
            OVERVIEW_CACHE.generation = g;
            old = std::exchange(OVERVIEW_CACHE.value, std::move(stored));
        }
    }

    out["disk"] = disk();
    // Without the proposal counts when asked: they take every file's candidate scored, seconds
    // on a big index whose candidates are not yet listed, which figures shown first need not wait
    // for.
    if (req.is_object() && req.contains("proposals") && req["proposals"] == false) return out;
    // Proposal counts follow model answers at once, whatever the index generation.
    auto list = cached_candidates(c);
    if (!list) return util::err(list.message());
    int64_t trash_count = 0, trash_bytes = 0, review_count = 0, review_bytes = 0;
    for (const auto& p : **list) {
        if (p->verdict == decide::Verdict::Trash) {
            ++trash_count;
            trash_bytes += p->frees();
        } else if (p->verdict == decide::Verdict::Review) {
            ++review_count;
            review_bytes += p->frees();
        }
    }
    out["trashCount"] = trash_count;
    out["trashBytes"] = trash_bytes;
    out["reviewCount"] = review_count;
    out["reviewBytes"] = review_bytes;
    return out;
}

}  // namespace query

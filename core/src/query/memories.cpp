#include "query/memories.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "db/generation.h"
#include "db/paths.h"
#include "kind/kind.h"
#include "query/records.h"
#include "util/home.h"

namespace query {

MemoriesCache MEMORIES_CACHE;

namespace {

// Pictures and videos of at least 51,200 bytes outside application data and bundles.
constexpr const char* MEMORY_MEDIA =
    "f.kind IN ('image', 'video') AND f.logical >= 51200 AND f.path NOT LIKE '%/Library/%' AND f.path NOT "
    "LIKE "
    "'%.app/%'";

// Files outside the user's XDG data, config and cache folders in SQL, with its parameters: ?1
// is the caller's own, the folders' bounds follow from ?2 on. These folders hold the programs'
// thumbnails, previews and data (Plenko's own thumbnails among them), as ~/Library does
// elsewhere: nothing in them is a memory. Bytes are compared (everything below F lies between
// F + "/" and F + "0").
struct OutsideAppData {
    std::string sql;  // starts with " AND "
    std::vector<db::Param> params;
};

OutsideAppData outside_app_data(db::Param first) {
    OutsideAppData t{"", {std::move(first)}};
    for (const std::string& folder : kind::xdg_app_data_folders(util::home())) {
        t.params.emplace_back(folder + "/");
        t.params.emplace_back(folder + "0");
        const std::string lo = std::to_string(t.params.size() - 1), hi = std::to_string(t.params.size());
        t.sql += " AND NOT (f.path > ?" + lo + " AND f.path < ?" + hi + ")";
    }
    return t;
}
// Not a screenshot, document or receipt according to photo analysis.
constexpr const char* NOT_UTILITY =
    "NOT EXISTS (SELECT 1 FROM vision u WHERE u.path = f.path AND u.utility = 1)";
// Not a shrunk copy saved beside an original that is still indexed: the picture is there once.
constexpr const char* NOT_A_COPY =
    "NOT EXISTS (SELECT 1 FROM edit_log e WHERE e.output = f.path AND e.undone = 0 AND e.original != "
    "e.output AND coalesce(e.trashed, '') = '' AND EXISTS (SELECT 1 FROM files o WHERE o.path = "
    "e.original))";
// When the picture was taken: the earlier of created and modified, or the one that is known.
constexpr const char* TAKEN_AT = "coalesce(min(f.created, f.modified), f.modified, f.created)";
// The lowest memory score the "ilvo" list shows.
constexpr const char* MEMORY_THRESHOLD = "0.6";

// The four-digit year text as a number; 0 when it is not a whole decimal number.
int64_t year_number(const std::string& text) {
    int64_t y = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), y);
    return ec == std::errc() && end == text.data() + text.size() ? y : 0;
}

util::Result<json> year_json(const db::Stmt& r) {
    auto year = r.text_opt(0);
    if (!year) return util::err(year.message());
    int64_t v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = r.i64_opt(i + 1);
        if (!n) return util::err(n.message());
        v[i] = n->value_or(0);
    }
    return json{{"bytes", v[1]},
                {"count", v[0]},
                {"photos", v[2]},
                {"videos", v[3]},
                {"year", *year ? year_number(**year) : 0}};
}

util::Result<json> memory_json(const db::Stmt& r) {
    auto item = file_json(r);
    if (!item) return item;
    auto m = r.f64_opt(14);
    if (!m) return util::err(m.message());
    item.value()["memory"] = *m && std::isfinite(**m) ? json(**m) : json(nullptr);
    return item;
}

}  // namespace

Outcome memories_lists(sqlite3* c, double now) {
    // ?1 is the time of the call, which only the first list reads.
    const OutsideAppData test = outside_app_data(now);
    const std::string media = MEMORY_MEDIA + test.sql + " AND " + NOT_A_COPY, not_utility = NOT_UTILITY,
                      taken = TAKEN_AT, files = FILE_COLUMNS;

    // Days of the year are compared as numbers 1 to 366, so the window does not wrap around
    // the new year. The time of the call is bound (?1) rather than read again by SQLite.
    auto on_this_day = rows_array(
        c,
        "SELECT " + files + " FROM files f WHERE " + media + " AND " + not_utility + " AND strftime('%Y', " +
            taken +
            ", 'unixepoch', 'localtime') < strftime('%Y', ?1, 'unixepoch', 'localtime')\n"
            "AND abs(cast(strftime('%j', " +
            taken +
            ", 'unixepoch', 'localtime') AS INTEGER) - cast(strftime('%j', ?1, 'unixepoch', 'localtime') AS "
            "INTEGER)) <= 3\n"
            "ORDER BY " +
            taken + " DESC LIMIT 120",
        test.params, file_json);
    if (!on_this_day) return on_this_day;

    auto years = rows_array(
        c,
        "SELECT strftime('%Y', " + taken + ", 'unixepoch', 'localtime') AS y, count(*), sum(" + REAL_SIZE +
            "),\n"
            "sum(f.kind = 'image'), sum(f.kind = 'video')\n"
            "FROM files f WHERE " +
            media + " AND " + not_utility + " AND " + taken + " > 0 GROUP BY y ORDER BY y DESC",
        test.params, year_json);
    if (!years) return years;

    // The union of the two small tables drives the join; CROSS JOIN keeps SQLite from
    // starting at the large files table.
    auto ilvo =
        rows_array(c,
                   "SELECT " + files +
                       ",\n"
                       "CASE WHEN v.utility = 1 THEN min(coalesce(json_extract(l.raw, '$.memory'), 0), 0.3)\n"
                       "ELSE max(coalesce(json_extract(l.raw, '$.memory'), 0), coalesce(v.memory, 0),\n"
                       "CASE WHEN v.faces > 0 THEN 0.7 ELSE 0 END) END AS m\n"
                       "FROM (SELECT path FROM ilvo UNION SELECT path FROM vision) p\n"
                       "CROSS JOIN files f ON f.path = p.path -- CROSS keeps this join order\n"
                       "LEFT JOIN ilvo l ON l.path = f.path LEFT JOIN vision v ON v.path = f.path\n"
                       "WHERE (l.path IS NOT NULL OR (v.path IS NOT NULL AND " +
                       media + "))" + test.sql + " AND " + NOT_A_COPY + " AND m >= " + MEMORY_THRESHOLD +
                       "\nORDER BY m DESC, " + taken + " DESC LIMIT 400",
                   test.params, memory_json);
    if (!ilvo) return ilvo;

    return json{{"ilvo", std::move(ilvo).value()},
                {"onThisDay", std::move(on_this_day).value()},
                {"years", std::move(years).value()}};
}

Outcome op_memories(sqlite3* c, const json& request) {
    const uint64_t word = db::cache_word(c).key();
    const double now = db::now();
    const auto day = static_cast<int64_t>(now / 86400);

    std::shared_ptr<const json> cached;
    {
        std::lock_guard lock(MEMORIES_CACHE.mutex);
        if (MEMORIES_CACHE.value && MEMORIES_CACHE.word == word && MEMORIES_CACHE.day == day)
            cached = MEMORIES_CACHE.value;
    }
    json page;
    if (cached) {
        page = *cached;
    } else {
        auto lists = memories_lists(c, now);
        if (!lists) return lists;
        page = std::move(lists).value();
        auto fresh = std::make_shared<const json>(page);
        std::shared_ptr<const json> old;  // released after the mutex
        {
            std::lock_guard lock(MEMORIES_CACHE.mutex);
            MEMORIES_CACHE.word = word;
            MEMORIES_CACHE.day = day;
            old = std::exchange(MEMORIES_CACHE.value, std::move(fresh));
        }
    }

    json year_files = json::array();
    if (auto year = n(request, "year")) {
        const std::string taken = TAKEN_AT;
        OutsideAppData test = outside_app_data(std::to_string(*year));
        const std::string limit = "?" + std::to_string(test.params.size() + 1);
        test.params.emplace_back(n(request, "limit").value_or(500));
        auto found =
            rows_array(c,
                       std::string("SELECT ") + FILE_COLUMNS + " FROM files f WHERE " + MEMORY_MEDIA +
                           test.sql + " AND " + NOT_A_COPY + " AND " + NOT_UTILITY + " AND strftime('%Y', " +
                           taken + ", 'unixepoch', 'localtime') = ?1\nORDER BY " + taken + " LIMIT " + limit,
                       test.params, file_json);
        if (!found) return found;
        year_files = std::move(found).value();
    }
    page["yearFiles"] = std::move(year_files);
    return page;
}

}  // namespace query

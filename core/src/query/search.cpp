/*
 * Turns a JSON request for files into one SQL WHERE clause with bound parameters, then returns a
 * page of records and the total number of matches. build() reads the filters and gathers
 * conditions and parameters side by side in a Query; op_files() joins them and runs the
 * statements. Request text reaches the SQL only through bound parameters, while the sort comes
 * from fixed expressions and the limit and offset are integers. The kind of text search that
 * build() picks also decides how op_files() gets the total.
 */
#include "query/search.h"

#include <algorithm>

#include "db/paths.h"
#include "db/projects.h"
#include "db/schema.h"
#include "query/records.h"

namespace query {
namespace {

// INDEXED BY makes the statement fail when files_name does not exist, so build() checks for the
// index before choosing this form.
const char* const LONG_NAME_SEARCH =
    "f.id IN (SELECT id FROM files INDEXED BY files_name WHERE name LIKE ? ESCAPE '\\')";
const char* const SHORT_NAME_SEARCH = "f.name LIKE ? ESCAPE '\\'";
const char* const PATH_SEARCH = "f.path LIKE ? ESCAPE '\\'";

// The search text as a LIKE pattern that matches it anywhere, with "%", "_" and the
// escape character itself standing for themselves.
std::string like_pattern(const std::string& q) {
    // For example, 50%_a becomes %50\%\_a%; the backslash works only because each search condition
    // declares it with ESCAPE.
    std::string out = "%";
    for (char ch : q) {
        if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
        out += ch;
    }
    out += '%';
    return out;
}

// Unicode scalar values in valid UTF-8: every byte that does not continue a sequence.
size_t scalar_count(const std::string& s) {
    return static_cast<size_t>(std::count_if(
        s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

enum class Search { None, Path, ShortName, LongName };

// The "?" marks are positional: parameters must be added in the same order as the conditions that
// use them, since where() joins the conditions in that order.
struct Query {
    std::vector<std::string> conditions;
    std::vector<db::Param> params;
    Search search = Search::None;
    std::string pattern;
    std::string order;  // expression and direction
    int64_t limit = 500;
    int64_t offset = 0;

    std::string where() const {
        std::string w;
        for (const auto& c : conditions) {
            if (!w.empty()) w += " AND ";
            w += c;
        }
        return w;
    }
};

const char* sort_expression(const std::optional<std::string>& sort, bool library) {
    if (sort == "modified") return "f.modified";
    if (sort == "lastUsed") return "coalesce(f.last_used, 0)";
    if (sort == "created") return "f.created";
    if (sort == "name") return "f.name COLLATE NOCASE";
    if (sort == "kind") return "f.kind";
    if (sort == "path") return "f.path";
    // Matches the expression index files_real, or files_size when members are left out.
    return library ? REAL_SIZE : "f.size";
}

util::Result<Query> build(sqlite3* c, const json& req) {
    Query q;
    const bool library = b(req, "library") == true;
    // One of the two is put first in either case, so where() is not empty; op_files() also
    // compares it with "1=1" to see that no package filter applies.
    q.conditions.push_back(library ? "1=1" : "f.is_package < 2");

    if (auto text = s(req, "q")) {
        q.pattern = like_pattern(*text);
        auto by_name = db::has_index(c, "files_name");
        if (!by_name) return util::err(by_name.message());
        if (!*by_name || text->find('/') != std::string::npos) {
            q.search = Search::Path;
            q.conditions.push_back(PATH_SEARCH);
        } else if (scalar_count(q.pattern) < 5) {
            // The count includes both "%" and any escapes: "ab" gives 4 and is short, "abc" gives
            // 5 and is long, and so does "a_", whose pattern is %a\_%.
            q.search = Search::ShortName;
            q.conditions.push_back(SHORT_NAME_SEARCH);
        } else {
            // Scans the narrow name index, then fetches only the matching rows.
            q.search = Search::LongName;
            q.conditions.push_back(LONG_NAME_SEARCH);
        }
        q.params.emplace_back(q.pattern);
    }
    if (auto kind = s(req, "kind")) {
        q.conditions.push_back("f.kind = ?");
        q.params.emplace_back(*kind);
    }
    if (auto it = req.find("kinds"); it != req.end() && it->is_array() && !it->empty()) {
        std::string marks;
        for (const auto& k : *it) {
            marks += marks.empty() ? "?" : ",?";
            // A member that is not text is bound as an empty string, which keeps the marks and
            // parameters equal in number.
            q.params.emplace_back(k.is_string() ? k.get<std::string>() : std::string());
        }
        q.conditions.push_back("f.kind IN (" + marks + ")");
    }
    if (auto min_size = n(req, "minSize")) {
        q.conditions.push_back(std::string(REAL_SIZE) + " >= ?");
        q.params.emplace_back(*min_size);
    }
    if (auto days = n(req, "minIdleDays")) {
        // A file with no last use is judged by the later of its creation and change times, and one
        // with no times at all by 0. With 30 days the bound is now minus 2,592,000 seconds.
        q.conditions.push_back(
            "coalesce(f.last_used, max(coalesce(f.created,0), coalesce(f.modified,0))) <= ?");
        q.params.emplace_back(db::now() - static_cast<double>(*days) * 86400.0);
    }
    if (auto under = s(req, "under")) {
        auto [lo, hi] = db::under_range(*under);
        q.conditions.push_back("f.path >= ? AND f.path < ?");
        q.params.emplace_back(std::move(lo));
        q.params.emplace_back(std::move(hi));
    }
    if (b(req, "dupesOnly") == true) q.conditions.push_back("f.id IN (SELECT file_id FROM dup_members)");
    // Lists of files to act on one by one (similar photos, files to shrink) leave out the files
    // of project folders: a project file names them where they are.
    if (b(req, "projects") == false) {
        auto projects = db::Projects::load(c);
        if (!projects) return util::err(projects.message());
        for (const std::string& folder : projects->folders()) {
            auto [lo, hi] = db::under_range(folder);
            q.conditions.push_back("NOT (f.path >= ? AND f.path < ?)");
            q.params.emplace_back(std::move(lo));
            q.params.emplace_back(std::move(hi));
        }
    }

    q.order =
        std::string(sort_expression(s(req, "sort"), library)) + (b(req, "asc") == true ? " ASC" : " DESC");
    // SQLite takes a negative LIMIT as no limit at all, so the lower bound matters as much as the
    // upper: -1 becomes 0 and 9000 becomes 5000.
    q.limit = std::clamp<int64_t>(n(req, "limit").value_or(500), 0, 5000);
    q.offset = n(req, "offset").value_or(0);
    return q;
}

util::Result<int64_t> count(sqlite3* c, const std::string& sql, const std::vector<db::Param>& params) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    if (auto bound = st.bind_all(params); !bound) return util::err(bound.message());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return int64_t{0};
    return st.i64(0);
}

}  // namespace

Outcome op_files(sqlite3* c, const json& req) {
    auto built = build(c, req);
    if (!built) return util::err(built.message());
    const Query& q = built.value();
    const std::string where = q.where();
    const std::string tail = " FROM files f WHERE " + where + " ORDER BY " + q.order + " LIMIT " +
                             std::to_string(q.limit) + " OFFSET " + std::to_string(q.offset);

    if (q.search == Search::LongName) {
        // The total comes with the page, from a window count over the same pass.
        int64_t total = 0;
        auto page = rows(c, std::string("SELECT ") + FILE_COLUMNS + ", count(*) OVER ()" + tail, q.params,
                         [&total](const db::Stmt& r) -> util::Result<json> {
                             // Column 14 is the window count, just after columns 0 to 13 from
                             // FILE_COLUMNS; a change to that list must change this index too. The
                             // window is computed before LIMIT applies, so each row carries the
                             // full total.
                             auto t = r.i64(14);
                             if (!t) return util::err(t.message());
                             total = *t;
                             return file_json(r);
                         });
        if (!page) return util::err(page.message());
        // An empty page (past the end, or limit 0) carries no window count: count apart.
        if (page->empty()) {
            auto t = count(c, "SELECT count(*) FROM files f WHERE " + where, q.params);
            if (!t) return util::err(t.message());
            total = *t;
        }
        return json{{"rows", std::move(page).value()}, {"total", total}};
    }

    // A short search alone over the whole table can be counted from the name index. Two conditions
    // with "1=1" first mean that the search is the only real filter; with any other filter the
    // general count is needed.
    util::Result<int64_t> total = int64_t{0};
    if (q.search == Search::ShortName && q.conditions.size() == 2 && q.conditions[0] == "1=1")
        total = count(c, "SELECT count(*) FROM files INDEXED BY files_name WHERE name LIKE ?1 ESCAPE '\\'",
                      {q.pattern});
    else
        total = count(c, "SELECT count(*) FROM files f WHERE " + where, q.params);
    if (!total) return util::err(total.message());

    auto page = rows(c, std::string("SELECT ") + FILE_COLUMNS + tail, q.params, file_json);
    if (!page) return util::err(page.message());
    return json{{"rows", std::move(page).value()}, {"total", *total}};
}

}  // namespace query

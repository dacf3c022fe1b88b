/*
 * Turns index rows into the JSON records of replies. The SELECT list and the reader depend on each
 * other: file_json takes the columns by position, so FILE_COLUMNS and its type list must change
 * together. scored_files uses both, preparing one lookup by path, running it for each hit and
 * adding the score to the record file_json built. A database or decoding error ends the call with
 * that error, not with a partial list.
 */
#include "query/records.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace query {

const char* const FILE_COLUMNS =
    "f.id, f.path, f.name, f.ext, f.kind, f.size, f.logical, f.created, f.modified, f.accessed, f.last_used, "
    "f.use_count, f.is_package, f.dataless";
// The same choice file_json makes for "size", so figures computed in SQL agree with the records.
const char* const REAL_SIZE = "(CASE WHEN f.is_package = 2 THEN f.logical ELSE f.size END)";

namespace {

// A single-precision score written with its own shortest digits (0.1f as 0.1, not
// 0.10000000149011612).
json float_json(float f) {
    // JSON has no NaN or infinity, so such a score becomes null.
    if (!std::isfinite(f)) return nullptr;
    // to_chars writes no terminator and strtod needs one, hence the byte held back; the shortest
    // form of a float fits easily in the other 31.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, f);
    *res.ptr = '\0';
    return std::strtod(buf, nullptr);
}

template <class T>
json opt(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

util::Result<json> file_json(const db::Stmt& r) {
    auto row =
        r.row<int64_t, std::string, std::string, std::optional<std::string>, std::optional<std::string>,
              int64_t, int64_t, std::optional<double>, std::optional<double>, std::optional<double>,
              std::optional<double>, std::optional<int64_t>, int64_t, bool>();
    if (!row) return util::err(row.message());
    const auto& [id, path, name, ext, kind, size, logical, created, modified, accessed, last_used, use_count,
                 is_package, dataless] = row.value();
    // is_package 1 sets only "isPackage" and 2 only "inLibrary". With is_package 2, size 4096 and
    // logical 3000, "size" is 3000.
    return json{{"accessed", opt(accessed)},
                {"created", opt(created)},
                {"dataless", dataless},
                {"ext", opt(ext)},
                {"id", id},
                {"inLibrary", is_package == 2},
                {"isPackage", is_package == 1},
                {"kind", opt(kind)},
                {"lastUsed", opt(last_used)},
                {"logical", logical},
                {"modified", opt(modified)},
                {"name", name},
                {"path", path},
                {"size", is_package == 2 ? logical : size},
                {"useCount", opt(use_count)}};
}

util::Result<json> folder_json(const db::Stmt& r) {
    auto row = r.row<std::string, std::string, int64_t, int64_t>();
    if (!row) return util::err(row.message());
    const auto& [path, name, size, count] = row.value();
    return json{{"fileCount", count}, {"name", name}, {"path", path}, {"size", size}};
}

Outcome scored_files(sqlite3* c, const std::vector<std::pair<float, std::string>>& hits) {
    db::Stmt st(c, std::string("SELECT ") + FILE_COLUMNS + " FROM files f WHERE f.path = ?");
    if (!st.ok()) return util::err(st.error());
    json out = json::array();
    for (const auto& [score, path] : hits) {
        // SQLite refuses to bind to a statement that was stepped and not reset.
        st.reset();
        if (auto bound = st.bind(1, path); !bound) return util::err(bound.message());
        auto r = st.step();
        if (!r) return util::err(r.message());
        // A hit whose file left the index since the vectors were read is passed over.
        if (!*r) continue;
        auto item = file_json(st);
        if (!item) return item;
        item.value()["score"] = float_json(score);
        out.push_back(std::move(item).value());
    }
    return out;
}

}  // namespace query

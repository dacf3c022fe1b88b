#include "query/records.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace query {

const char* const FILE_COLUMNS =
    "f.id, f.path, f.name, f.ext, f.kind, f.size, f.logical, f.created, f.modified, f.accessed, f.last_used, "
    "f.use_count, f.is_package, f.dataless";
const char* const REAL_SIZE = "(CASE WHEN f.is_package = 2 THEN f.logical ELSE f.size END)";

namespace {

// A single-precision score written with its own shortest digits (0.1f as 0.1, not
// 0.10000000149011612).
json float_json(float f) {
    if (!std::isfinite(f)) return nullptr;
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
#define TRY(var, expr)                                \
    auto var = (expr);                                \
    if (!var) return util::err(var.message());
    TRY(id, r.i64(0));
    TRY(path, r.text(1));
    TRY(name, r.text(2));
    TRY(ext, r.text_opt(3));
    TRY(kind, r.text_opt(4));
    TRY(size, r.i64(5));
    TRY(logical, r.i64(6));
    TRY(created, r.f64_opt(7));
    TRY(modified, r.f64_opt(8));
    TRY(accessed, r.f64_opt(9));
    TRY(last_used, r.f64_opt(10));
    TRY(use_count, r.i64_opt(11));
    TRY(is_package, r.i64(12));
    TRY(dataless, r.i64(13));
#undef TRY
    return json{{"accessed", opt(*accessed)},
                {"created", opt(*created)},
                {"dataless", *dataless != 0},
                {"ext", opt(*ext)},
                {"id", *id},
                {"inLibrary", *is_package == 2},
                {"isPackage", *is_package == 1},
                {"kind", opt(*kind)},
                {"lastUsed", opt(*last_used)},
                {"logical", *logical},
                {"modified", opt(*modified)},
                {"name", *name},
                {"path", *path},
                {"size", *is_package == 2 ? *logical : *size},
                {"useCount", opt(*use_count)}};
}

util::Result<json> folder_json(const db::Stmt& r) {
    auto path = r.text(0);
    if (!path) return util::err(path.message());
    auto name = r.text(1);
    if (!name) return util::err(name.message());
    auto size = r.i64(2);
    if (!size) return util::err(size.message());
    auto count = r.i64(3);
    if (!count) return util::err(count.message());
    return json{{"fileCount", *count}, {"name", *name}, {"path", *path}, {"size", *size}};
}

Outcome scored_files(sqlite3* c, const std::vector<std::pair<float, std::string>>& hits) {
    db::Stmt st(c, std::string("SELECT ") + FILE_COLUMNS + " FROM files f WHERE f.path = ?");
    if (!st.ok()) return util::err(st.error());
    json out = json::array();
    for (const auto& [score, path] : hits) {
        st.reset();
        if (!st.bind(1, path)) continue;
        auto r = st.step();
        if (!r || !*r) continue;
        auto item = file_json(st);
        if (!item) continue;
        item.value()["score"] = float_json(score);
        out.push_back(std::move(item).value());
    }
    return out;
}

}  // namespace query

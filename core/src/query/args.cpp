/*
 * Turns loosely typed JSON requests into values the operations can use, and SQL results into JSON.
 * The field readers share one contract: a request that is not an object, a missing key or a value
 * of the wrong type gives no value rather than an error, so each caller picks its own default or
 * refusal. The row helpers prepare, bind and walk a statement, then return what they collected or
 * the error that stopped them.
 */
#include <cmath>
#include <limits>

#include "query/query.h"

namespace query {

std::optional<int64_t> n(const json& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    // Must come before the plain integer test, which also accepts unsigned numbers: a value above
    // the int64 maximum is clamped here instead of wrapping to a negative.
    if (it->is_number_unsigned()) {
        auto u = it->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        double d = std::trunc(it->get<double>());
        if (std::isnan(d)) return std::nullopt;
        // The int64 maximum has no exact double, so this literal is 2^63; with >= the cast below
        // sees only values that fit, as casting any other is undefined.
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> s(const json& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    const auto& str = it->get_ref<const std::string&>();
    // An empty string counts as absent, so a "required" check in a caller refuses it too.
    if (str.empty()) return std::nullopt;
    return str;
}

std::optional<bool> b(const json& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

util::Result<std::vector<json>> rows(sqlite3* c, std::string_view sql, const std::vector<db::Param>& params,
                                     const RowMapper& mapper) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind_all(params); !s) return util::err(s.message());
    std::vector<json> out;
    auto read = st.walk([&](const db::Stmt& r) -> util::Status {
        auto v = mapper(r);
        if (!v) return v.status();
        out.push_back(std::move(v).value());
        return {};
    });
    if (!read) return read;
    return out;
}

util::Result<std::vector<std::string>> texts(sqlite3* c, std::string_view sql) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    std::vector<std::string> out;
    auto read = st.walk([&out](const db::Stmt& r) {
        // Values of another type, NULL included, are skipped, so the list can be shorter than the
        // result.
        if (r.type(0) == SQLITE_TEXT) out.push_back(r.as_text(0));
    });
    if (!read) return util::err(read.message());
    return out;
}

Outcome rows_array(sqlite3* c, std::string_view sql, const std::vector<db::Param>& params,
                   const RowMapper& mapper) {
    auto r = rows(c, sql, params, mapper);
    if (!r) return util::err(r.message());
    json arr = json::array();
    for (auto& v : r.value()) arr.push_back(std::move(v));
    return arr;
}

}  // namespace query

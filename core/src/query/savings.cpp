// What the application has freed: "savings_summary" and query::savings.
#include <sys/stat.h>

#include <optional>
#include <string>

#include "query/history.h"

namespace query {
namespace {

// Whether the item a log row moved is still in the Trash: its place there is known and
// something is there. Until the Trash is emptied, its space is not free.
bool still_in_trash(const std::optional<std::string>& trashed) {
    struct stat st {};
    return trashed && !trashed->empty() && ::lstat(trashed->c_str(), &st) == 0;
}

// Runs a statement with one float parameter and calls `each` with every (text, sum, place in
// the Trash) row; a NULL sum counts 0.
template <class F>
util::Status sums(sqlite3* c, const char* sql, double since, F each) {
    db::Stmt st(c, sql);
    if (!st.ok()) return st.status();
    if (auto bound = st.bind(1, since); !bound) return bound;
    return st.for_each_row<std::string, std::optional<int64_t>, std::optional<std::string>>(
        [&each](const std::string& key, std::optional<int64_t> sum,
                const std::optional<std::string>& trashed) {
            each(key, sum.value_or(0), still_in_trash(trashed));
        });
}

// One value of a one-row statement; nothing when it is NULL.
util::Result<std::optional<double>> single(sqlite3* c, const char* sql) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return std::optional<double>();
    return st.f64_opt(0);
}

}  // namespace

Outcome savings(sqlite3* c, double since) {
    json by_source = json::object();
    int64_t removed = 0, docs = 0, media = 0, photos = 0;
    // The same sums of what is still in the Trash.
    int64_t held_removed = 0, held_docs = 0, held_media = 0, held_photos = 0;
    auto trash = sums(c,
                      "SELECT coalesce(source, 'manual'), size, trashed FROM trash_log "
                      "WHERE restored = 0 AND coalesce(source, 'manual') != 'shrink_original' AND at >= ?",
                      since, [&](const std::string& source, int64_t size, bool held) {
                          by_source[source] = by_source.value(source, int64_t{0}) + size;
                          removed += size;
                          if (held) held_removed += size;
                      });
    if (!trash) return util::err(trash.message());
    // Only edits that shrank the file and replaced the original (now in the Trash) count.
    auto edits = sums(c,
                      "SELECT coalesce(kind, 'media'), before - after, trashed FROM edit_log "
                      "WHERE undone = 0 AND after < before AND coalesce(trashed, '') != '' AND at >= ?",
                      since, [&](const std::string& kind, int64_t saved, bool held) {
                          int64_t* sum = kind == "docs"     ? &docs
                                         : kind == "media"  ? &media
                                         : kind == "photos" ? &photos
                                                            : nullptr;
                          int64_t* kept = kind == "docs"     ? &held_docs
                                          : kind == "media"  ? &held_media
                                          : kind == "photos" ? &held_photos
                                                             : nullptr;
                          if (!sum) return;
                          *sum += saved;
                          if (held) *kept += saved;
                      });
    if (!edits) return util::err(edits.message());
    return json{{"by_source", std::move(by_source)},
                {"in_trash",
                 {{"removed", held_removed},
                  {"shrunk_docs", held_docs},
                  {"shrunk_media", held_media},
                  {"shrunk_photos", held_photos},
                  {"total", held_removed + held_media + held_docs + held_photos}}},
                {"removed", removed},
                {"shrunk_docs", docs},
                {"shrunk_media", media},
                {"shrunk_photos", photos},
                {"total", removed + media + docs + photos}};
}

Outcome op_savings_summary(sqlite3* c, const json& req) {
    double month_start = 0;
    if (auto it = req.find("monthStart"); it != req.end() && it->is_number()) {
        month_start = it->get<double>();
    } else {
        auto m =
            single(c, "SELECT CAST(strftime('%s', 'now', 'localtime', 'start of month', 'utc') AS REAL)");
        if (!m) return util::err(m.message());
        month_start = m->value_or(0);
    }
    auto all = savings(c, 0.0);
    if (!all) return all;
    auto month = savings(c, month_start);
    if (!month) return month;
    auto first =
        single(c,
               "SELECT min(t) FROM (\n"
               "  SELECT min(at) AS t FROM trash_log WHERE restored = 0 AND coalesce(source, 'manual') != "
               "'shrink_original'\n"
               "  UNION ALL SELECT min(at) FROM edit_log WHERE undone = 0 AND after < before AND "
               "coalesce(trashed, '') != '')");
    if (!first) return util::err(first.message());
    json out = std::move(all).value();
    out["this_month"] = std::move(month).value();
    out["month_start"] = month_start;
    out["first_at"] = first->has_value() ? json(**first) : json(nullptr);
    return out;
}

}  // namespace query

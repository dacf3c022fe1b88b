// What the application has freed: "savings_summary" and query::savings.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "query/history.h"
#include "scan/volume.h"

namespace query {
namespace {

// Whether the item a log row moved is still in the Trash: its place there is known and
// something is there. Until the Trash is emptied, its space is not free. The places are looked
// at together within a request's deadline, so that a disk that does not answer holds no other
// read: a place on such a disk, or one whose look had not answered in time, counts as still
// there (its space is not known to be free), and its disk is named.
struct InTrash {
    std::unordered_map<std::string, bool> there;
    std::vector<std::string> silent;  // the names of the disks that did not answer, sorted

    bool held(const std::optional<std::string>& trashed) const {
        if (!trashed || trashed->empty()) return false;
        const auto it = there.find(*trashed);
        return it == there.end() || it->second;
    }
};

// The disk of `tops` (their tops) holding `path`, the deepest; nothing when none does.
const scan::RootDisk* disk_holding(const std::vector<scan::RootDisk>& disks, const std::string& path) {
    const scan::RootDisk* best = nullptr;
    for (const scan::RootDisk& d : disks)
        if (path.size() > d.top.size() && path.compare(0, d.top.size(), d.top) == 0 &&
            (d.top == "/" || path[d.top.size()] == '/') && (!best || d.top.size() > best->top.size()))
            best = &d;
    return best;
}

util::Result<InTrash> in_trash(sqlite3* c) {
    const auto until = std::chrono::steady_clock::now() + scan::REQUEST_DEADLINE;
    db::Stmt st(c,
                "SELECT trashed FROM trash_log WHERE restored = 0 AND coalesce(source, 'manual') != "
                "'shrink_original' AND coalesce(trashed, '') != '' "
                "UNION SELECT trashed FROM edit_log WHERE undone = 0 AND after < before AND "
                "coalesce(trashed, '') != ''");
    if (!st.ok()) return util::err(st.error());
    std::vector<std::string> places;
    if (auto read = st.for_each_row<std::string>([&](const std::string& p) { places.push_back(p); }); !read)
        return util::err(read.message());
    InTrash out;
    if (places.empty()) return out;
    auto disks = scan::root_disks(c);
    if (!disks) return util::err(disks.message());
    const auto silent = [&out](const scan::RootDisk* d) {
        if (d) out.silent.push_back(scan::disk_name(d->top));
    };
    std::vector<std::string> asked;
    for (const std::string& p : places) {
        const scan::RootDisk* d = disk_holding(*disks, p);
        if (d && !d->answers) {
            out.there[p] = true;
            silent(d);
        } else {
            asked.push_back(p);
        }
    }
    const auto left = std::max(
        std::chrono::milliseconds(100),
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    const std::vector<std::optional<bool>> found = scan::things_at(asked, left);
    for (size_t i = 0; i < asked.size(); ++i) {
        out.there[asked[i]] = found[i].value_or(true);
        if (!found[i]) silent(disk_holding(*disks, asked[i]));
    }
    std::sort(out.silent.begin(), out.silent.end());
    out.silent.erase(std::unique(out.silent.begin(), out.silent.end()), out.silent.end());
    return out;
}

// Runs a statement with one float parameter and calls `each` with every (text, sum, still in
// the Trash) row; a NULL sum counts 0.
template <class F>
util::Status sums(sqlite3* c, const char* sql, double since, const InTrash& trash, F each) {
    db::Stmt st(c, sql);
    if (!st.ok()) return st.status();
    if (auto bound = st.bind(1, since); !bound) return bound;
    return st.for_each_row<std::string, std::optional<int64_t>, std::optional<std::string>>(
        [&each, &trash](const std::string& key, std::optional<int64_t> sum,
                        const std::optional<std::string>& trashed) {
            each(key, sum.value_or(0), trash.held(trashed));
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

// Everything saved at or after `since` (seconds since 1970): {"by_source", "in_trash",
// "removed", "shrunk_docs", "shrunk_media", "shrunk_photos", "total"}. Restored trash items,
// originals replaced by a shrink result, and edits that were undone, did not shrink the file or
// did not replace the original are not counted. "in_trash" holds the same sums (without
// "by_source") of the part whose items are still in the Trash, so their space is not free yet.
Outcome savings(sqlite3* c, double since, const InTrash& places) {
    json by_source = json::object();
    int64_t removed = 0, docs = 0, media = 0, photos = 0;
    // The same sums of what is still in the Trash.
    int64_t held_removed = 0, held_docs = 0, held_media = 0, held_photos = 0;
    auto trash = sums(c,
                      "SELECT coalesce(source, 'manual'), size, trashed FROM trash_log "
                      "WHERE restored = 0 AND coalesce(source, 'manual') != 'shrink_original' AND at >= ?",
                      since, places, [&](const std::string& source, int64_t size, bool held) {
                          by_source[source] = by_source.value(source, int64_t{0}) + size;
                          removed += size;
                          if (held) held_removed += size;
                      });
    if (!trash) return util::err(trash.message());
    // Only edits that shrank the file and replaced the original (now in the Trash) count.
    auto edits = sums(c,
                      "SELECT coalesce(kind, 'media'), before - after, trashed FROM edit_log "
                      "WHERE undone = 0 AND after < before AND coalesce(trashed, '') != '' AND at >= ?",
                      since, places, [&](const std::string& kind, int64_t saved, bool held) {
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

}  // namespace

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
    auto trash = in_trash(c);
    if (!trash) return util::err(trash.message());
    auto all = savings(c, 0.0, *trash);
    if (!all) return all;
    auto month = savings(c, month_start, *trash);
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
    out["not_answering"] = trash->silent;
    return out;
}

}  // namespace query

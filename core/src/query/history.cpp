// The trash and edit logs: "trash_record", "trash_restored", "trash_batches", "trash_items",
// "edit_record", "edit_undone", "edit_batches" and "edit_items".
#include "query/history.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "db/paths.h"
#include "db/remove_paths.h"
#include "lastused/usage.h"

namespace query {
namespace {

constexpr std::array<std::string_view, 6> TRASH_SOURCES = {"cleanup", "duplicates", "caches",
                                                           "photos",  "manual",     "shrink_original"};
constexpr std::array<std::string_view, 3> EDIT_KINDS = {"media", "docs", "photos"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, const std::string& v) {
    return std::find(names.begin(), names.end(), v) != names.end();
}

// A JSON integer that fits a signed 64-bit value; floats and larger values give nothing.
std::optional<int64_t> exact_int(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

std::optional<int64_t> item_int(const json& item, const char* key) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find(key);
    return it == item.end() ? std::nullopt : exact_int(*it);
}

// The array member `key`, or an empty list when it is missing or not an array.
const json& array_of(const json& req, const char* key) {
    static const json empty = json::array();
    if (!req.is_object()) return empty;
    auto it = req.find(key);
    return it != req.end() && it->is_array() ? *it : empty;
}

std::vector<int64_t> ids_of(const json& req) {
    std::vector<int64_t> out;
    for (const auto& v : array_of(req, "ids"))
        if (auto id = exact_int(v)) out.push_back(*id);
    return out;
}

db::Param text_or_null(const std::optional<std::string>& v) {
    return v ? db::Param(*v) : db::Param(nullptr);
}
db::Param int_or_null(const std::optional<int64_t>& v) {
    return v ? db::Param(*v) : db::Param(nullptr);
}

util::Status run(db::Stmt& st, const std::vector<db::Param>& params) {
    st.reset();
    if (auto bound = st.bind_all(params); !bound) return bound;
    return st.run();
}

template <class T>
json opt(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

util::Result<json> trash_batch_json(const db::Stmt& r) {
    auto batch = r.text(0);
    if (!batch) return util::err(batch.message());
    auto count = r.i64(1);
    if (!count) return util::err(count.message());
    auto bytes = r.i64_opt(2);
    if (!bytes) return util::err(bytes.message());
    auto at = r.f64_opt(3);
    if (!at) return util::err(at.message());
    auto restored = r.i64_opt(4);
    if (!restored) return util::err(restored.message());
    auto sample_text = r.text_opt(5);
    if (!sample_text) return util::err(sample_text.message());
    auto left = r.i64_opt(6);
    if (!left) return util::err(left.message());
    auto left_bytes = r.i64_opt(7);
    if (!left_bytes) return util::err(left_bytes.message());

    // The sample is built by SQLite as a JSON array, so no character of a path can be
    // mistaken for a separator. Sorted again here: an aggregate does not promise the
    // order of the rows it is fed. What is still in the Trash comes first, so a batch partly
    // put back is named by what is left.
    json items = sample_text->has_value() ? json::parse(**sample_text, nullptr, false) : json::array();
    if (!items.is_array()) return util::err("unreadable trash sample");
    auto number = [](const json& x, const char* key) {
        auto it = x.is_object() ? x.find(key) : x.end();
        return it != x.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    std::stable_sort(items.begin(), items.end(), [&](const json& a, const json& b) {
        const double back_a = number(a, "back"), back_b = number(b, "back");
        return back_a != back_b ? back_a < back_b : number(a, "size") > number(b, "size");
    });
    json sample = json::array();
    for (const auto& it : items) {
        if (!it.is_object() || !it["original"].is_string() || !it["now"].is_string()) continue;
        sample.push_back(json{{"now", it["now"]}, {"original", it["original"]}});
    }
    return json{{"at", opt(*at)},
                {"batch", *batch},
                {"bytes", bytes->value_or(0)},
                {"count", *count},
                {"left", left->value_or(0)},
                {"left_bytes", left_bytes->value_or(0)},
                {"restored", restored->value_or(0) != 0},
                {"sample", std::move(sample)}};
}

util::Result<json> trash_item_json(const db::Stmt& r) {
    auto id = r.i64(0);
    if (!id) return util::err(id.message());
    auto original = r.text(1);
    if (!original) return util::err(original.message());
    auto trashed = r.text_opt(2);
    if (!trashed) return util::err(trashed.message());
    auto size = r.i64(3);
    if (!size) return util::err(size.message());
    auto restored = r.i64(4);
    if (!restored) return util::err(restored.message());
    return json{{"id", *id},
                {"original", *original},
                {"restored", *restored != 0},
                {"size", *size},
                {"trashed", opt(*trashed)}};
}

util::Result<json> edit_batch_json(const db::Stmt& r) {
    auto batch = r.text(0);
    if (!batch) return util::err(batch.message());
    auto at = r.f64_opt(1);
    if (!at) return util::err(at.message());
    auto count = r.i64(2);
    if (!count) return util::err(count.message());
    auto before = r.i64_opt(3);
    if (!before) return util::err(before.message());
    auto after = r.i64_opt(4);
    if (!after) return util::err(after.message());
    auto action = r.text(5);
    if (!action) return util::err(action.message());
    auto undone = r.i64_opt(6);
    if (!undone) return util::err(undone.message());
    auto detail = r.text_opt(7);
    if (!detail) return util::err(detail.message());
    auto replaced = r.i64(8);
    if (!replaced) return util::err(replaced.message());
    auto replaced_before = r.i64_opt(9);
    if (!replaced_before) return util::err(replaced_before.message());
    auto replaced_after = r.i64_opt(10);
    if (!replaced_after) return util::err(replaced_after.message());
    return json{{"action", *action},
                {"after", after->value_or(0)},
                {"at", opt(*at)},
                {"batch", *batch},
                {"before", before->value_or(0)},
                {"count", *count},
                {"detail", opt(*detail)},
                {"replaced", *replaced},
                {"replaced_after", replaced_after->value_or(0)},
                {"replaced_before", replaced_before->value_or(0)},
                {"undone", undone->value_or(0) != 0}};
}

util::Result<json> edit_item_json(const db::Stmt& r) {
    auto id = r.i64(0);
    if (!id) return util::err(id.message());
    auto original = r.text(1);
    if (!original) return util::err(original.message());
    auto output = r.text(2);
    if (!output) return util::err(output.message());
    auto before = r.i64(3);
    if (!before) return util::err(before.message());
    auto after = r.i64(4);
    if (!after) return util::err(after.message());
    auto detail = r.text_opt(5);
    if (!detail) return util::err(detail.message());
    auto trashed = r.text_opt(6);
    if (!trashed) return util::err(trashed.message());
    auto undone = r.i64(7);
    if (!undone) return util::err(undone.message());
    auto at = r.f64_opt(8);
    if (!at) return util::err(at.message());
    auto action = r.text(9);
    if (!action) return util::err(action.message());
    return json{{"action", *action},     {"after", *after},        {"at", opt(*at)},
                {"before", *before},     {"detail", opt(*detail)}, {"id", *id},
                {"original", *original}, {"output", *output},      {"trashed", opt(*trashed)},
                {"undone", *undone != 0}};
}

// The longest text a trash or edit list carries in a field, in characters. A path of this
// system is at most PATH_MAX (4096) bytes with its final NUL, so no file that can be moved
// or put back has a longer one: what is shown only (the samples, a description) is cut
// there, and a row whose path or batch is longer is passed over, since acting on a cut path
// would reach another file. With the list bounds (50 trash batches of 4 samples, 200 edit
// batches) a reply stays within a few MB; an item list holds every item of its batch (all
// are needed to put a batch back), each within the bound. The cut is made in SQL (the bound
// is the statement's parameter ?1), so a long text is never copied into a reply nor parsed.
constexpr int64_t MAX_TEXT = 4096;

// The 50 newest trash batches with four items as samples, what is still in the Trash first
// and the largest first among them, and "left" and "left_bytes": the items of the batch not
// put back and their size. The totals read an item's value of another type as a number, as
// SQLite casts it, so that one bad item does not hide its batch.
const char* const TRASH_BATCHES_SQL =
    "SELECT batch, count(*), sum(CAST(size AS INTEGER)), max(CAST(at AS REAL)), min(CAST(restored AS "
    "INTEGER)),\n"
    "  (SELECT json_group_array(json_object('now', n, 'original', o, 'size', z, 'back', k)) FROM (\n"
    "    SELECT substr(t2.original, 1, ?1) AS o,\n"
    "      substr(CASE WHEN t2.restored = 1 OR t2.trashed IS NULL THEN t2.original ELSE t2.trashed END,\n"
    "        1, ?1) AS n, t2.size AS z, t2.restored = 1 AS k\n"
    "    FROM trash_log t2 WHERE t2.batch = trash_log.batch ORDER BY t2.restored = 1, t2.size DESC LIMIT "
    "4)),\n"
    "  sum(CAST(restored AS INTEGER) = 0),\n"
    "  sum(CASE WHEN CAST(restored AS INTEGER) = 0 THEN CAST(size AS INTEGER) ELSE 0 END)\n"
    "FROM trash_log WHERE length(batch) <= ?1 GROUP BY batch ORDER BY 4 DESC LIMIT 50";

// The rows of `sql` as a JSON array, mapped one by one. A row the mapper cannot read (NULL or
// a value of another type where one is required, as a damaged index may hold) is passed
// over, so that one bad row does not take the whole list with it; a failing statement fails.
Outcome readable_rows(sqlite3* c, std::string_view sql, const std::vector<db::Param>& params,
                      const RowMapper& mapper) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    if (auto bound = st.bind_all(params); !bound) return util::err(bound.message());
    json out = json::array();
    auto walked = st.walk([&](const db::Stmt& r) {
        if (auto row = mapper(r)) out.push_back(std::move(row).value());
    });
    if (!walked) return util::err(walked.message());
    return out;
}

// Keeps, for the log entry `entry`, the last use and use count of the indexed files at `path`
// and below it that have one or are big enough to have one, before their rows leave the index.
util::Status keep_uses(db::Stmt& keep, int64_t entry, const std::string& path) {
    auto [lo, hi] = db::under_range(path);
    return run(keep, {entry, path, lo, hi, lastused::MIN_LOGICAL_BYTES});
}

const char* const KEEP_USES_SQL =
    "INSERT OR IGNORE INTO trash_uses(entry, sub, last_used, use_count) "
    "SELECT ?1, substr(path, length(?2) + 1), last_used, use_count FROM files "
    "WHERE (path = ?2 OR (path >= ?3 AND path < ?4)) "
    "AND (logical >= ?5 OR last_used IS NOT NULL OR use_count IS NOT NULL)";

// Keeps, for the log entry `entry` at `?2`, the copy group of each indexed file there and below
// it that is in one, before its membership leaves the index.
const char* const KEEP_COPIES_SQL =
    "INSERT OR IGNORE INTO trash_copies(entry, sub, hash, logical, modified) "
    "SELECT ?1, substr(f.path, length(?2) + 1), g.hash, f.logical, f.modified FROM files f "
    "JOIN dup_members m ON m.file_id = f.id JOIN dup_groups g ON g.id = m.group_id "
    "WHERE (f.path = ?2 OR (f.path >= ?3 AND f.path < ?4)) AND g.hash IS NOT NULL";

// Gives the files put back for the log entry `entry` at `original` the usage kept when they
// were trashed (rather than what their access times say now: a read while they were in the
// Trash may have moved them), then forgets it. Entries logged before usage was kept have none:
// their files keep what the re-index read.
const char* const GIVE_USES_BACK_SQL =
    "UPDATE files SET last_used = k.last_used, use_count = k.use_count FROM trash_uses k "
    "WHERE k.entry = ?1 AND files.path = ?2 || k.sub";

}  // namespace

Outcome op_trash_record(sqlite3* c, const json& req) {
    auto batch = s(req, "batch");
    if (!batch) return util::err("batch required");
    const std::string default_source = s(req, "source").value_or("manual");
    const double t = db::now();
    // The log and the removal of its paths from the index commit together or not at all: a
    // caller told of a failure finds neither, and its retry logs the batch once.
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    std::vector<std::string> paths;
    {
        db::Stmt insert(
            c, "INSERT INTO trash_log(batch, original, trashed, size, at, source) VALUES(?,?,?,?,?,?)");
        if (!insert.ok()) return util::err(insert.error());
        db::Stmt keep(c, KEEP_USES_SQL), keep_copies(c, KEEP_COPIES_SQL);
        for (const db::Stmt* st : {&keep, &keep_copies})
            if (!st->ok()) return util::err(st->error());
        for (const auto& item : array_of(req, "items")) {
            std::string original = s(item, "original").value_or("");
            std::string source = s(item, "source").value_or(default_source);
            if (!one_of(TRASH_SOURCES, source)) return util::err("unknown trash source: " + source);
            auto status = run(insert, {*batch, original, text_or_null(s(item, "trashed")),
                                       item_int(item, "size").value_or(0), t, source});
            if (!status) return util::err(status.message());
            // An empty path names nothing in the index.
            std::string p = s(item, "path").value_or(original);
            if (p.empty()) continue;
            const int64_t entry = sqlite3_last_insert_rowid(c);
            if (auto kept = keep_uses(keep, entry, p); !kept) return util::err(kept.message());
            auto [lo, hi] = db::under_range(p);
            if (auto kept = run(keep_copies, {entry, p, lo, hi}); !kept) return util::err(kept.message());
            paths.push_back(std::move(p));
        }
    }
    if (auto st = db::remove_paths(c, paths); !st) return util::err(st.message());
    if (auto done = tx.commit(); !done) return util::err(done.message());
    return json(true);
}

Outcome op_trash_restored(sqlite3* c, const json& req) {
    // One transaction: the marks, the re-read rows and the usage given back.
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    std::vector<std::string> originals;
    std::vector<std::pair<int64_t, std::string>> entries;  // (log id, original) of each row put back
    {
        db::Stmt mark(c, "UPDATE trash_log SET restored = 1 WHERE id = ?");
        if (!mark.ok()) return util::err(mark.error());
        db::Stmt original(c, "SELECT original FROM trash_log WHERE id = ?");
        if (!original.ok()) return util::err(original.error());
        for (int64_t id : ids_of(req)) {
            if (auto st = run(mark, {id}); !st) return util::err(st.message());
            original.reset();
            if (auto bound = original.bind(1, id); !bound) return util::err(bound.message());
            auto row = original.step();
            if (!row) return util::err(row.message());
            if (*row && original.type(0) == SQLITE_TEXT) {
                originals.push_back(original.as_text(0));
                entries.emplace_back(id, originals.back());
            }
            original.reset();
        }
    }
    if (auto st = reindex(c, originals); !st) return util::err(st.message());
    if (auto st = regroup(c, entries); !st) return util::err(st.message());
    db::Stmt give_back(c, GIVE_USES_BACK_SQL);
    db::Stmt forget(c, "DELETE FROM trash_uses WHERE entry = ?");
    db::Stmt forget_copies(c, "DELETE FROM trash_copies WHERE entry = ?");
    for (const db::Stmt* st : {&give_back, &forget, &forget_copies})
        if (!st->ok()) return util::err(st->error());
    for (const auto& [id, path] : entries) {
        if (auto st = run(give_back, {id, path}); !st) return util::err(st.message());
        if (auto st = run(forget, {id}); !st) return util::err(st.message());
        if (auto st = run(forget_copies, {id}); !st) return util::err(st.message());
    }
    if (auto done = tx.commit(); !done) return util::err(done.message());
    return json(true);
}

Outcome op_trash_batches(sqlite3* c, const json&) {
    return readable_rows(c, TRASH_BATCHES_SQL, {MAX_TEXT}, trash_batch_json);
}

Outcome op_trash_items(sqlite3* c, const json& req) {
    auto batch = s(req, "batch");
    if (!batch) return util::err("batch required");
    return readable_rows(c,
                         "SELECT id, original, trashed, size, restored FROM trash_log WHERE batch = ?2 "
                         "AND length(original) <= ?1 AND coalesce(length(trashed), 0) <= ?1",
                         {MAX_TEXT, *batch}, trash_item_json);
}

Outcome op_edit_record(sqlite3* c, const json& req) {
    auto batch = s(req, "batch");
    if (!batch) return util::err("batch required");
    const double t = db::now();
    const json& items = array_of(req, "items");
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    db::Stmt insert(
        c,
        "INSERT INTO edit_log(batch, at, action, original, output, before, after, detail, trashed, kind) "
        "VALUES(?,?,?,?,?,?,?,?,?,?)");
    if (!insert.ok()) return util::err(insert.error());
    for (const auto& item : items) {
        std::string kind = s(item, "kind").value_or("media");
        if (!one_of(EDIT_KINDS, kind)) return util::err("unknown edit kind: " + kind);
        auto status =
            run(insert, {*batch, t, s(item, "action").value_or("compress"), text_or_null(s(item, "original")),
                         text_or_null(s(item, "output")), int_or_null(item_int(item, "before")),
                         int_or_null(item_int(item, "after")), text_or_null(s(item, "detail")),
                         text_or_null(s(item, "trashed")), kind});
        if (!status) return util::err(status.message());
    }
    if (auto done = tx.commit(); !done) return util::err(done.message());
    return json{{"stored", items.size()}};
}

Outcome op_edit_undone(sqlite3* c, const json& req) {
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    db::Stmt undo(c, "UPDATE edit_log SET undone = 1 WHERE id = ?");
    if (!undo.ok()) return util::err(undo.error());
    // The replaced original went to the Trash under the same location: it is back too.
    db::Stmt put_back(
        c,
        "UPDATE trash_log SET restored = 1 WHERE trashed = (SELECT trashed FROM edit_log WHERE id = ?) "
        "AND trashed IS NOT NULL RETURNING id, original");
    if (!put_back.ok()) return util::err(put_back.error());
    std::vector<std::pair<int64_t, std::string>> entries;  // (log id, original) of each row put back
    for (int64_t id : ids_of(req)) {
        if (auto st = run(undo, {id}); !st) return util::err(st.message());
        put_back.reset();
        if (auto st = put_back.bind(1, id); !st) return util::err(st.message());
        auto read = put_back.walk([&](const db::Stmt& r) {
            if (r.type(1) == SQLITE_TEXT) entries.emplace_back(r.as_i64(0), r.as_text(1));
        });
        if (!read) return util::err(read.message());
    }
    // The original was read in again before the undo was recorded: it takes its place among
    // its copies again.
    if (auto st = regroup(c, entries); !st) return util::err(st.message());
    db::Stmt forget_copies(c, "DELETE FROM trash_copies WHERE entry = ?");
    if (!forget_copies.ok()) return util::err(forget_copies.error());
    for (const auto& [entry, original] : entries)
        if (auto st = run(forget_copies, {entry}); !st) return util::err(st.message());
    if (auto done = tx.commit(); !done) return util::err(done.message());
    return json(true);
}

Outcome op_edit_batches(sqlite3* c, const json& req) {
    return readable_rows(
        c,
        // A batch of several settings (a video and a song) has no one description. The sizes
        // of the edits that replaced their originals come apart: only those freed space.
        "SELECT batch, min(CAST(at AS REAL)), count(*), sum(CAST(before AS INTEGER)), "
        "sum(CAST(after AS INTEGER)), substr(min(action), 1, ?1), min(CAST(undone AS INTEGER)), "
        "CASE WHEN count(DISTINCT detail) = 1 THEN substr(max(detail), 1, ?1) END, sum(trashed IS NOT NULL), "
        "sum(CASE WHEN trashed IS NOT NULL THEN CAST(before AS INTEGER) END), "
        "sum(CASE WHEN trashed IS NOT NULL THEN CAST(after AS INTEGER) END) "
        "FROM edit_log WHERE length(batch) <= ?1 GROUP BY batch ORDER BY 2 DESC LIMIT ?2",
        {MAX_TEXT, n(req, "limit").value_or(200)}, edit_batch_json);
}

Outcome op_edit_items(sqlite3* c, const json& req) {
    auto batch = s(req, "batch");
    if (!batch) return util::err("batch required");
    return readable_rows(
        c,
        "SELECT id, original, output, before, after, substr(detail, 1, ?1), trashed, undone, "
        "at, substr(action, 1, ?1) FROM edit_log WHERE batch = ?2 AND length(original) <= ?1 "
        "AND length(output) <= ?1 AND coalesce(length(trashed), 0) <= ?1 ORDER BY id",
        {MAX_TEXT, *batch}, edit_item_json);
}

}  // namespace query

/*
 * Serves the requests around the analysis caches: it lists files that still need work, stores the
 * results sent back, and measures or empties the cache tables. A pending request hands out a path
 * with a key naming the file's version, and the vision and media rows count as current only while
 * their stored key equals the one computed from the files table. Batch writes run in one
 * transaction that an early return leaves uncommitted. Where a change to the tables affects the
 * embedding work list or index, that in-memory state is updated after the commit, so it never runs
 * ahead of the database.
 */
#include "query/analysis.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "db/sqlite.h"
#include "decide/cand.h"
#include "decide/ilvo.h"
#include "decide/score.h"
#include "embed/index.h"
#include "meaning/pending.h"
#include "query/candidates_cache.h"
#include "query/patch.h"

namespace query {
namespace {

// The files photo analysis looks at. The path tests are instr(), not LIKE: LIKE ignores the
// case of ASCII letters, while decide::vision_covers (which holds the decision model back until
// the notes exist) compares exactly, and the two must agree or a picture below a "library"
// folder would wait for notes that are never asked for.
constexpr const char* VISION_SCOPE =
    "f.kind IN ('image', 'video') AND f.logical >= 51200 AND instr(f.path, '/Library/') = 0 "
    "AND instr(f.path, '.app/') = 0";

// A member of the request, or null.
const json& member(const json& request, const char* key) {
    // Static because callers get a reference: a missing key, or a request that is not an object,
    // must still refer to something that outlives the call.
    static const json none;
    if (!request.is_object()) return none;
    auto it = request.find(key);
    return it == request.end() ? none : *it;
}

// The "items" array, or an empty one.
const json& items_of(const json& request) {
    // A request without a usable "items" array therefore acts as an empty batch: the set
    // operations store nothing and report 0.
    static const json empty = json::array();
    const json& items = member(request, "items");
    return items.is_array() ? items : empty;
}

// A text member of one item; anything else reads as "".
std::string item_text(const json& item, const char* key) {
    // A wrong type is not an error here, so one malformed member does not fail the whole batch.
    const json& v = member(item, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// {"cat", "sofa"} with "," gives "cat,sofa", and an empty list gives "". The labels column is
// written this way and taken apart again by decide::split_labels when a file is described.
std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// One cache table with its request name and its count-and-bytes statement.
struct Cache {
    // The name is both the "what" that op_cache_purge accepts and the member under which
    // op_cache_stats reports. It can differ from the table, as with "media" and media_cache.
    const char* name;
    // Spliced into SQL text as it stands, so it must remain a fixed identifier and never come from
    // a request.
    const char* table;
    // Must yield the row count first and the bytes second: op_cache_stats reads them by position.
    const char* stats;
};
// The nullable columns need their coalesce: length(NULL) is NULL, a sum containing it is NULL too,
// and sum() would skip the whole row, path included.
constexpr Cache CACHES[] = {
    {"ilvo", "ilvo", "SELECT count(*), sum(length(raw) + length(path)) FROM ilvo"},
    {"vision", "vision",
     "SELECT count(*), sum(length(path) + coalesce(length(labels), 0) + coalesce(length(tag), 0)) FROM "
     "vision"},
    {"media", "media_cache",
     "SELECT count(*), sum(coalesce(length(fprint), 0) + coalesce(length(meta), 0) + length(path)) FROM "
     "media_cache"},
    {"hash", "hash_cache",
     "SELECT count(*), sum(coalesce(length(hash), 0) + coalesce(length(head), 0) + length(path)) FROM "
     "hash_cache"},
    {"embed", "embed",
     "SELECT count(*), sum(coalesce(length(vec), 0) + coalesce(length(cache_key), 0) + length(path)) FROM "
     "embed"},
};

// The first row of a statement of integer columns; NULL reads as 0.
util::Result<std::vector<int64_t>> int_row(sqlite3* c, const std::string& sql) {
    db::Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    auto r = st.step();
    if (!r) return util::err(r.message());
    // Sized by the column count before stepping, so callers may index the columns they selected
    // even when no row came back.
    std::vector<int64_t> out(st.column_count(), 0);
    if (!*r) return out;
    for (int i = 0; i < st.column_count(); ++i) {
        auto v = st.i64_opt(i);
        if (!v) return util::err(v.message());
        // sum() over an empty table is NULL, which is how an empty cache comes to report 0 bytes.
        out[i] = v->value_or(0);
    }
    return out;
}

}  // namespace

// Works from the cached candidate list rather than from a query: it filters, sorts by size and
// describes only the items that fit the limit. The raw pointers in kept point into that list,
// which got holds until the function returns.
Outcome op_ilvo_pending(sqlite3* c, const json& request) {
    auto got = cached_candidates(c);
    if (!got) return util::err(got.message());
    const CandList& list = **got;
    const int64_t limit = n(request, "limit").value_or(64);
    const bool images = b(request, "images").value_or(false);

    std::vector<const decide::Cand*> kept;
    for (const auto& p : list) {
        const decide::Cand& k = *p;
        if (k.is_protected || k.answered) continue;
        // Pictures are described with their photo notes: wait for them.
        if (!k.visual && decide::vision_covers(k.kind, k.path, k.logical)) continue;
        // "images" narrows the answer to media files; without it media and other kinds are
        // returned together.
        if (images && !decide::is_media(k.kind)) continue;
        kept.push_back(&k);
    }
    // The stable sort keeps candidates of equal size in list order, so repeated calls over the
    // same list cut at the same place.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const decide::Cand* a, const decide::Cand* b) { return a->size > b->size; });

    // A negative limit means no limit, and 0 gives an empty answer. The sign is tested before the
    // cast, which would otherwise turn -1 into a huge count.
    const size_t count =
        limit < 0 ? kept.size() : std::min<size_t>(kept.size(), static_cast<uint64_t>(limit));
    json out = json::array();
    for (size_t i = 0; i < count; ++i)
        out.push_back(
            {{"key", kept[i]->ilvo_key}, {"path", kept[i]->path}, {"text", decide::describe(*kept[i])}});
    return out;
}

// All items go in together: if storing or committing fails, the caller gets the error and no
// count, and should send the batch again.
Outcome op_ilvo_set(sqlite3* c, const json& request) {
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    auto stored = decide::ilvo_set(c, items_of(request));
    if (!stored) return util::err(stored.message());
    if (auto s = tx.commit(); !s) return util::err(s.message());
    return json{{"stored", *stored}};
}

Outcome op_ilvo_clear(sqlite3* c, const json&) {
    if (auto s = db::exec(c, "DELETE FROM ilvo"); !s) return util::err(s.message());
    return json{{"ok", true}};
}

Outcome op_vision_pending(sqlite3* c, const json& request) {
    const bool read = b(request, "read").value_or(false);
    // Files come newest first by the earlier of their two dates: created 200 and modified 100 sort
    // as 100. SQLite's two-argument min() is NULL when either side is NULL, so the coalesce falls
    // back to whichever date exists. With "read" set, files with current notes but a NULL
    // embedding are listed as well.
    const std::string sql = std::string("SELECT f.path, f.kind, ") + decide::VERSION_KEY +
                            " AS k FROM files f\n"
                            "                     LEFT JOIN vision v ON v.path = f.path\n"
                            "                     WHERE " +
                            VISION_SCOPE + " AND (v.path IS NULL OR v.cache_key != k" +
                            (read ? " OR v.embedding IS NULL" : "") +
                            ")\n"
                            "                     ORDER BY coalesce(min(f.created, f.modified), f.modified, "
                            "f.created) DESC LIMIT ?";
    // SQLite treats a negative LIMIT as none, so -1 lists every file that qualifies.
    return rows_array(
        c, sql, {n(request, "limit").value_or(32)}, [](const db::Stmt& r) -> util::Result<json> {
            auto path = r.text(0);
            if (!path) return util::err(path.message());
            auto kind = r.text_opt(1);
            if (!kind) return util::err(kind.message());
            auto key = r.text(2);
            if (!key) return util::err(key.message());
            return json{{"key", *key}, {"kind", *kind ? json(**kind) : json(nullptr)}, {"path", *path}};
        });
}

// Each item replaces the whole row for its path, so values left out are cleared, not kept. This
// differs from op_media_cache_set, which merges. The key is stored as sent; if the file has
// changed since it was handed out, the row does not match the new version and the file is listed
// again.
Outcome op_vision_set(sqlite3* c, const json& request) {
    const json& items = items_of(request);
    int64_t stored = 0;
    {
        db::Tx tx(c);
        if (!tx.begun()) return util::err(tx.begun().message());
        db::Stmt st(
            c,
            "INSERT OR REPLACE INTO vision(path, cache_key, faces, utility, aesthetic, memory, tag, labels, "
            "embedding) VALUES(?,?,?,?,?,?,?,?,?)");
        if (!st.ok()) return util::err(st.error());
        for (const json& item : items) {
            // An item that is not an object names no file: it is skipped, not stored.
            if (!item.is_object()) continue;
            const decide::Visual v = visual_from(item);
            // Only a JSON true counts; 1 or "true" does not. The flag is kept in the embedding
            // column, which op_vision_pending and op_vision_stats test only for NULL.
            const json& marker = member(item, "read");
            const bool read = marker.is_boolean() && marker.get<bool>();
            auto opt = [](const std::optional<double>& d) { return d ? db::Param(*d) : db::Param(nullptr); };
            // The statement is reused for each item and must be reset before new values can be
            // bound.
            st.reset();
            if (auto s = st.bind_all({item_text(item, "path"), item_text(item, "key"), v.faces,
                                      int64_t{v.utility ? 1 : 0}, opt(v.aesthetic), opt(v.memory),
                                      v.tag ? db::Param(*v.tag) : db::Param(nullptr), join(v.labels, ","),
                                      read ? db::Param(db::Blob{}) : db::Param(nullptr)});
                !s)
                return util::err(s.message());
            if (auto s = st.run(); !s) return util::err(s.message());
            ++stored;
        }
        // The commit has to come before meaning::touch. A work-list call that ran in between with
        // the old notes would find the vector current and drop the path from the re-check set.
        if (auto s = tx.commit(); !s) return util::err(s.message());
    }
    // Vectors made from a file's description go stale with its new notes.
    meaning::touch(c, items);
    return json{{"stored", stored}};
}

// The join takes only notes of the current version, so "analyzed" leaves out files whose notes are
// outdated, while "total" counts every file in scope. The scope tests only columns of f, so files
// without notes stay in the count.
Outcome op_vision_stats(sqlite3* c, const json&) {
    const std::string sql =
        std::string(
            "SELECT count(*), count(v.path), count(v.embedding), coalesce(sum(v.faces > 0), 0), "
            "coalesce(sum(v.utility), 0)\n"
            "                         FROM files f LEFT JOIN vision v ON v.path = f.path AND v.cache_key "
            "= ") +
        decide::VERSION_KEY + "\n                         WHERE " + VISION_SCOPE;
    auto row = int_row(c, sql);
    if (!row) return util::err(row.message());
    const auto& r = row.value();
    // The indexes follow the column order of the query, not the order of the names here.
    return json{{"analyzed", r[1]}, {"read", r[2]}, {"total", r[0]}, {"utility", r[4]}, {"withFaces", r[3]}};
}

// Answers only for paths with an entry for the file's current version. Unknown, outdated or
// unreadable ones are left out without an error, so the result can be shorter than the request and
// must be matched by "path", not by position.
Outcome op_media_cache_get(sqlite3* c, const json& request) {
    db::Stmt st(
        c, std::string("SELECT m.path, m.dhash, m.fprint, m.meta FROM media_cache m JOIN files f ON f.path = "
                       "m.path\n                     WHERE m.path = ? AND m.cache_key = ") +
               decide::VERSION_KEY);
    if (!st.ok()) return util::err(st.error());
    json out = json::array();
    const json& paths = member(request, "paths");
    if (!paths.is_array()) return out;
    for (const json& p : paths) {
        if (!p.is_string()) continue;
        st.reset();
        if (!st.bind(1, p.get<std::string>())) continue;
        auto r = st.step();
        if (!r || !*r) continue;
        auto path = st.text(0);
        auto dhash = st.i64_opt(1);
        auto fprint = st.text_opt(2);
        auto meta = st.text_opt(3);
        if (!path || !dhash || !fprint || !meta) continue;
        // A row may hold only some of the three values; null tells the caller which are still to
        // be computed.
        auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
        out.push_back(
            {{"dhash", opt(*dhash)}, {"fprint", opt(*fprint)}, {"meta", opt(*meta)}, {"path", *path}});
    }
    return out;
}

// The key is computed from the files table, not taken from the request, and a path unknown there
// selects no row and writes nothing. Suppose a row holds dhash 5 and a write brings only fprint
// "ab": under the same key the row ends with both, under a new key dhash becomes NULL. Every
// right-hand side in the update sees the old row, so assigning cache_key does not disturb the
// comparisons.
Outcome op_media_cache_set(sqlite3* c, const json& request) {
    const json& items = items_of(request);
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    // Within one file version the values add up over several writes; a new version starts over.
    db::Stmt st(c, std::string("INSERT INTO media_cache(path, cache_key, dhash, fprint, meta)\n"
                               "                         SELECT f.path, ") +
                       decide::VERSION_KEY +
                       ", ?2, ?3, ?4 FROM files f WHERE f.path = ?1\n"
                       "                         ON CONFLICT(path) DO UPDATE SET\n"
                       "                           dhash = CASE WHEN cache_key = excluded.cache_key THEN "
                       "coalesce(excluded.dhash, dhash) ELSE excluded.dhash END,\n"
                       "                           fprint = CASE WHEN cache_key = excluded.cache_key THEN "
                       "coalesce(excluded.fprint, fprint) ELSE excluded.fprint END,\n"
                       "                           meta = CASE WHEN cache_key = excluded.cache_key THEN "
                       "coalesce(excluded.meta, meta) ELSE excluded.meta END,\n"
                       "                           cache_key = excluded.cache_key");
    if (!st.ok()) return util::err(st.error());
    for (const json& item : items) {
        const json& dhash = member(item, "dhash");
        // NULL is the default for a missing, fractional or text dhash, and within one file version
        // it leaves the stored hash as it was.
        db::Param hash = nullptr;
        // The unsigned test must come first, because is_number_integer() is also true for unsigned
        // values. A number from 2^63 up does not fit SQLite's signed integer and stays NULL
        // instead of wrapping to a negative hash.
        if (dhash.is_number_unsigned()) {
            if (dhash.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                hash = static_cast<int64_t>(dhash.get<uint64_t>());
        } else if (dhash.is_number_integer()) {
            hash = dhash.get<int64_t>();
        }
        auto text_or_null = [&](const char* key) {
            const json& v = member(item, key);
            return v.is_string() ? db::Param(v.get<std::string>()) : db::Param(nullptr);
        };
        st.reset();
        if (auto s =
                st.bind_all({item_text(item, "path"), hash, text_or_null("fprint"), text_or_null("meta")});
            !s)
            return util::err(s.message());
        if (auto s = st.run(); !s) return util::err(s.message());
    }
    if (auto s = tx.commit(); !s) return util::err(s.message());
    // Counts the items received, including those whose path matched no file.
    return json{{"stored", static_cast<int64_t>(items.size())}};
}

Outcome op_cache_stats(sqlite3* c, const json&) {
    // Kept in the order of CACHES, so the second loop can pair both by index.
    std::vector<std::vector<int64_t>> counts;
    for (const Cache& k : CACHES) {
        auto row = int_row(c, k.stats);
        if (!row) return util::err(row.message());
        counts.push_back(std::move(row).value());
    }
    json out = json::object();
    for (size_t i = 0; i < std::size(CACHES); ++i) {
        const std::string table = CACHES[i].table;
        // Stale means that no file has this path any more. An entry for an older version of an
        // existing file is not counted.
        auto stale = int_row(c, "SELECT count(*) FROM " + table +
                                    " x WHERE NOT EXISTS (SELECT 1 FROM files f WHERE f.path = x.path)");
        if (!stale) return util::err(stale.message());
        out[CACHES[i].name] = {{"bytes", counts[i][1]}, {"rows", counts[i][0]}, {"stale", stale.value()[0]}};
    }
    return out;
}

// "what" is "stale", "all" or one cache name. Any other word matches no table, so nothing is
// deleted and "removed" is 0.
Outcome op_cache_purge(sqlite3* c, const json& request) {
    const std::string what = s(request, "what").value_or("stale");
    const bool vacuum = b(request, "vacuum").value_or(false);
    int64_t removed = 0;
    // Every table in one transaction: a failure part-way removes nothing.
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    for (const Cache& k : CACHES) {
        const std::string table = k.table;
        std::string sql;
        if (what == "stale")
            sql = "DELETE FROM " + table +
                  " WHERE NOT EXISTS (SELECT 1 FROM files f WHERE f.path = " + table + ".path)";
        else if (what == k.name || what == "all")
            sql = "DELETE FROM " + table;
        else
            continue;
        if (auto s = db::exec(c, sql); !s) return util::err(s.message());
        // Must directly follow the DELETE, since SQLite reports the changes of the latest
        // statement only.
        removed += sqlite3_changes64(c);
    }
    // VACUUM cannot run inside a transaction, so the commit comes first. If compacting then fails,
    // the request returns an error although the rows are already gone. Purging "vision" rewinds
    // the second-tier cursors, because files they had passed as current may now have a different
    // key.
    if (auto s = tx.commit(); !s) return util::err(s.message());
    // The in-memory embedding state follows the table it mirrors.
    if (what == "embed" || what == "stale" || what == "all")
        embed::index_reset();
    else if (what == "vision")
        meaning::recheck();
    // In WAL mode VACUUM writes the compacted file into the log; the file itself only shrinks
    // when that log is checkpointed, hence the second checkpoint.
    if (vacuum)
        if (auto s = db::exec(c, "PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
            !s)
            return util::err(s.message());
    return json{{"removed", removed}};
}

}  // namespace query

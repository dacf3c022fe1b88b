/*
 * Answers the requests that manage stored embedding vectors: listing the files still to embed,
 * storing and deleting vectors, recording which model made them, counting progress, and choosing
 * which extensions are embedded. Each handler checks its arguments, works through the connection
 * it is given and returns JSON or the failed step's message. Vectors live in the embed table and
 * the model signature in meta, while the embed module also has an index that the handlers reset
 * after clearing the table. A client therefore sets the signature before storing vectors, because
 * a changed signature deletes those already there.
 */
#include "query/meaning.h"

#include "db/sqlite.h"
#include "embed/index.h"
#include "embed/scope.h"
#include "embed/search.h"
#include "meaning/pending.h"
#include "query/candidates_cache.h"
#include "util/fault.h"

namespace query {
namespace {

// The stored model signature, none for a missing row or a NULL; a failed read is the error
// (it must never pass for "the model changed", which deletes every stored vector).
util::Result<std::optional<std::string>> stored_sig(sqlite3* c) {
    // An injected failure returns before the table is touched and takes the same error path as a
    // real failed read, so callers stop before deleting anything.
    if (auto injected = util::fault::failure(util::fault::Read::embed_sig)) return util::err(*injected);
    db::Stmt st(c, "SELECT v FROM meta WHERE k = 'embed_sig'");
    if (!st.ok()) return util::err(st.error());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return std::optional<std::string>();
    auto v = st.text_opt(0);
    if (!v) return util::err(v.message());
    return *v;
}

// The fallback applies only when the request gives no number; the floor of 0 comes last, so -5
// becomes 0 and not the fallback.
int64_t limit_arg(const json& request, const char* key, int64_t fallback) {
    return std::max<int64_t>(n(request, key).value_or(fallback), 0);
}

// Returns a copy, and null both for a missing key and for a request that is not an object, so
// callers need only test the type of the result.
json member(const json& request, const char* key) {
    if (!request.is_object()) return nullptr;
    auto it = request.find(key);
    return it == request.end() ? json(nullptr) : *it;
}

}  // namespace

Outcome op_embed_pending(sqlite3* c, const json& request) {
    int64_t limit = limit_arg(request, "limit", 64);
    std::vector<uint8_t> modalities;
    // An array replaces the default even when it is empty or holds no recognised entry, which
    // leaves the list empty. Without an array, modalities 0 and 1 are used, so 2 has to be asked
    // for.
    json given = member(request, "modalities");
    if (given.is_array()) {
        for (const auto& m : given)
            if (auto v = embed::modality_from(m)) modalities.push_back(*v);
    } else {
        modalities = {0, 1};
    }
    auto cands = cached_candidates(c);
    if (!cands) return util::err(cands.message());
    auto items = meaning::pending(c, **cands, limit, modalities);
    if (!items) return util::err(items.message());
    return std::move(items).value();
}

Outcome op_embed_set(sqlite3* c, const json& request) {
    json items = member(request, "items");
    auto stored = embed::store(c, items.is_array() ? items : json::array());
    if (!stored) return util::err(stored.message());
    return json{{"stored", *stored}};
}

// Leaves the stored signature and the vectors in rules alone, unlike a model change in
// op_embed_config.
Outcome op_embed_drop(sqlite3* c, const json&) {
    if (auto s = db::exec(c, "DELETE FROM embed"); !s) return util::err(s.message());
    // SQLite reports the rows of the latest completed write on this connection, so this is read
    // before anything else can write.
    int64_t removed = sqlite3_changes64(c);
    embed::index_reset();
    return json{{"removed", removed}};
}

Outcome op_embed_config(sqlite3* c, const json& request) {
    auto sig = s(request, "sig");
    if (!sig) return util::err("sig required");
    auto stored = stored_sig(c);
    if (!stored) return util::err(stored.message());
    // A missing signature compares unequal to any text, so the first configuration also takes the
    // reset path and answers true, even with nothing to delete.
    if (*stored == *sig) return json{{"reset", false}, {"sig", *sig}};
    {
        // The deletions and the new signature commit together. Otherwise a failure in between
        // could leave the new signature beside vectors of the old model, and the next call would
        // see a match and keep them.
        db::Tx tx(c);
        if (!tx.begun()) return util::err(tx.begun().message());
        if (auto st = db::exec(c, "DELETE FROM embed"); !st) return util::err(st.message());
        if (auto st = db::exec(
                c,
                "UPDATE rules SET vec = NULL, vec_sig = NULL WHERE vec IS NOT NULL OR vec_sig IS NOT NULL");
            !st)
            return util::err(st.message());
        db::Stmt put(c, "INSERT OR REPLACE INTO meta(k, v) VALUES('embed_sig', ?)");
        if (!put.ok()) return util::err(put.error());
        if (auto st = put.bind(1, *sig); !st) return util::err(st.message());
        if (auto st = put.run(); !st) return util::err(st.message());
        if (auto st = tx.commit(); !st) return util::err(st.message());
    }
    // Runs only after the commit, once the old rows are gone for other connections too.
    embed::index_reset();
    return json{{"reset", true}, {"sig", *sig}};
}

Outcome op_embed_stats(sqlite3* c, const json&) {
    // Rows without a vector count in the total but in no modality: a text row and an image row
    // with vectors plus a text row without one give total 3, text 1, image 1. The coalesce calls
    // turn the NULL that sum yields on an empty table into 0.
    db::Stmt st(c,
                "SELECT count(*), coalesce(sum(vec IS NOT NULL AND modality = 0), 0), coalesce(sum(vec IS "
                "NOT NULL AND "
                "modality = 1), 0),\n"
                "                            coalesce(sum(vec IS NOT NULL AND modality = 2), 0),\n"
                "                            coalesce(sum(coalesce(length(vec), 0) + length(path) + "
                "coalesce(length(cache_key), 0)), 0) FROM embed");
    if (!st.ok()) return util::err(st.error());
    auto r = st.step();
    if (!r) return util::err(r.message());
    int64_t counts[5] = {};
    for (int i = 0; i < 5 && *r; ++i) {
        auto v = st.i64(i);
        if (!v) return util::err(v.message());
        counts[i] = *v;
    }
    auto stored = stored_sig(c);
    if (!stored) return util::err(stored.message());
    const std::optional<std::string>& sig = *stored;
    auto cands = cached_candidates(c);
    if (!cands) return util::err(cands.message());
    auto eligible = meaning::eligible(c, **cands);
    if (!eligible) return util::err(eligible.message());
    // Pending subtracts every embed row, including those without a vector. Rows can outnumber the
    // eligible files, so 10 eligible and 12 rows give 0, not -2.
    return json{{"audio", counts[3]},
                {"bytes", counts[4]},
                {"image", counts[2]},
                {"pending", std::max<int64_t>(*eligible - counts[0], 0)},
                {"sig", sig ? json(*sig) : json(nullptr)},
                {"text", counts[1]},
                {"total", counts[0]}};
}

Outcome op_embed_scope(sqlite3* c, const json& request) {
    auto mode = embed::parse_mode(s(request, "mode").value_or(""));
    if (!mode) return util::err(mode.message());
    json given = member(request, "exts");
    // The list must be present but may be empty; entries that are not strings are skipped.
    if (!given.is_array()) return util::err("exts required");
    std::vector<std::string> texts;
    for (const auto& e : given)
        if (e.is_string()) texts.push_back(e.get<std::string>());
    embed::Scope next{embed::normalize_exts(texts), *mode};
    auto removed = embed::set_scope(c, next);
    if (!removed) return util::err(removed.message());
    // Echoes the normalised extensions that were applied, which may differ from those sent.
    return json{{"exts", next.exts}, {"mode", embed::mode_name(next.mode)}, {"removed", *removed}};
}

Outcome op_embed_scope_get(sqlite3* c, const json&) {
    auto sc = embed::scope(c);
    if (!sc) return util::err(sc.message());
    return json{{"exts", sc->exts}, {"mode", embed::mode_name(sc->mode)}};
}

// Needs neither the database nor the request; the array keeps the groups in the order written
// here.
Outcome op_embed_scope_groups(sqlite3*, const json&) {
    static const std::pair<const char*, std::vector<std::string>> GROUPS[] = {
        {"documents",
         {"pdf", "doc", "docx", "rtf", "rtfd", "odt", "pages", "txt", "md", "markdown", "tex", "epub",
          "mobi"}},
        {"office", {"xls", "xlsx", "csv", "tsv", "numbers", "ods", "ppt", "pptx", "key", "odp"}},
        {"code", {"swift", "py",    "js",  "mjs",  "ts",   "tsx",  "jsx",   "java", "kt",  "c",
                  "h",     "cpp",   "hpp", "m",    "mm",   "rs",   "go",    "rb",   "php", "cs",
                  "sh",    "zsh",   "sql", "html", "css",  "scss", "json",  "yaml", "yml", "toml",
                  "xml",   "ipynb", "r",   "lua",  "dart", "vue",  "svelte"}},
        {"images", {"jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "tiff", "tif",    "bmp", "raw",
                    "cr2", "cr3",  "nef", "arw",  "dng",  "svg", "psd",  "ai",   "sketch", "fig"}},
        {"video", {"mov", "mp4", "m4v", "avi", "mkv", "webm", "mts", "3gp"}},
        {"audio",
         {"mp3", "m4a", "m4b", "aac", "wav", "wave", "aif", "aiff", "aifc", "caf", "flac", "ogg", "opus"}},
        {"installers",
         {"dmg", "pkg", "mpkg", "iso", "xip", "zip", "rar", "7z",  "tar",      "gz",      "tgz", "bz2",
          "xz",  "zst", "exe",  "msi", "apk", "ipa", "deb", "rpm", "appimage", "flatpak", "snap"}},
    };
    json out = json::array();
    for (const auto& [name, exts] : GROUPS) out.push_back({{"exts", exts}, {"name", name}});
    return out;
}

}  // namespace query

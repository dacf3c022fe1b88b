/*
 * Decides which file paths take part in embedding, judged by extension alone, and keeps that
 * choice as two rows of `meta`. Lists read from the table pass through normalize_exts(), so
 * contains() can compare a lower-cased extension by plain equality. set_scope() compares and
 * stores the list as given, and therefore relies on its caller for the normalised form. It writes
 * both rows and deletes the excluded `embed` rows in one transaction, and resets the in-memory
 * index only after the commit.
 */
#include "embed/scope.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "db/sqlite.h"
#include "embed/index.h"
#include "embed/text.h"

namespace embed {

// Built on the first call and kept for the life of the program, so the reference stays valid.
// scope() copies this list without normalising it, so a new entry must be written in lower case
// and without a dot, or contains() will not match it.
const std::vector<std::string>& default_exts() {
    static const std::vector<std::string> exts = {
        "pdf",  "doc",  "docx",     "rtf",     "rtfd",  "odt", "pages", "txt",     "md",   "markdown",
        "tex",  "epub", "mobi",     "xls",     "xlsx",  "csv", "tsv",   "numbers", "ods",  "ppt",
        "pptx", "key",  "odp",      "swift",   "py",    "js",  "mjs",   "ts",      "tsx",  "jsx",
        "java", "kt",   "c",        "h",       "cpp",   "hpp", "m",     "mm",      "rs",   "go",
        "rb",   "php",  "cs",       "sh",      "zsh",   "sql", "html",  "css",     "scss", "json",
        "yaml", "yml",  "toml",     "xml",     "ipynb", "r",   "lua",   "dart",    "vue",  "svelte",
        "jpg",  "jpeg", "png",      "heic",    "heif",  "gif", "webp",  "tiff",    "tif",  "bmp",
        "raw",  "cr2",  "cr3",      "nef",     "arw",   "dng", "svg",   "psd",     "ai",   "sketch",
        "fig",  "mov",  "mp4",      "m4v",     "avi",   "mkv", "webm",  "mts",     "3gp",  "mp3",
        "m4a",  "m4b",  "aac",      "wav",     "wave",  "aif", "aiff",  "aifc",    "caf",  "flac",
        "ogg",  "opus", "dmg",      "pkg",     "mpkg",  "iso", "xip",   "zip",     "rar",  "7z",
        "tar",  "gz",   "tgz",      "bz2",     "xz",    "zst", "exe",   "msi",     "apk",  "ipa",
        "deb",  "rpm",  "appimage", "flatpak", "snap",
    };
    return exts;
}

util::Result<ScopeMode> parse_mode(std::string_view text) {
    if (text == "only") return ScopeMode::Only;
    if (text == "except") return ScopeMode::Except;
    return util::err("mode must be \"only\" or \"except\"");
}

// These are the texts stored in `meta`; scope() compares against "except" literally, so the two
// must change together.
const char* mode_name(ScopeMode mode) {
    return mode == ScopeMode::Except ? "except" : "only";
}

std::vector<std::string> normalize_exts(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        std::string s = trim(t);
        // Only leading dots go: " ..PDF" becomes "pdf", while "tar.gz" keeps its inner dot and so
        // matches no path, as contains() looks only behind the last dot. A text of nothing but
        // dots gives npos and ends up empty.
        size_t dots = s.find_first_not_of('.');
        s = trim(dots == std::string::npos ? std::string_view() : std::string_view(s).substr(dots));
        s = lower(s);
        if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) continue;
        out.push_back(std::move(s));
    }
    return out;
}

bool Scope::contains(std::string_view path) const {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
    size_t dot = name.rfind('.');
    bool found = false;
    // A name such as ".profile" has its only dot at 0 and counts as having no extension; "notes."
    // passes here but has an empty one, which is not looked up either.
    if (dot != std::string_view::npos && dot > 0) {
        std::string_view ext = name.substr(dot + 1);
        // Checked before lower(), which turns ill-formed bytes into U+FFFD and could so make a
        // broken extension equal to a listed one.
        if (!ext.empty() && valid_utf8(ext))
            found = std::find(exts.begin(), exts.end(), lower(ext)) != exts.end();
    }
    return mode == ScopeMode::Only ? found : !found;
}

namespace {

// The value of a meta key: nothing when the row is missing; an error for any other failure,
// a NULL value included (it cannot be read as text).
util::Result<std::optional<std::string>> meta_text(sqlite3* c, const char* key) {
    db::Stmt st(c, "SELECT v FROM meta WHERE k = ?");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, std::string(key)); !s) return util::err(s.message());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return std::optional<std::string>();
    auto v = st.text(0);
    if (!v) return util::err(v.message());
    return std::optional<std::string>(std::move(*v));
}

std::vector<std::string> read_list(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value, which is not an array and so
    // falls to the comma branch.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> raw;
    // An empty array passes too, so "[]" is read as an empty list and not as an extension named
    // "[]".
    bool strings = parsed.is_array() &&
                   std::all_of(parsed.begin(), parsed.end(), [](const auto& v) { return v.is_string(); });
    if (strings) {
        for (const auto& v : parsed) raw.push_back(v.template get<std::string>());
    } else {
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(',', start);
            // Empty pieces are harmless: "pdf,,md," gives "pdf", "", "md" and "", and
            // normalize_exts() drops the empty ones.
            raw.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return normalize_exts(raw);
}

}  // namespace

util::Result<Scope> scope(sqlite3* c) {
    auto mode = meta_text(c, "embed_scope_mode");
    if (!mode) return util::err(mode.message());
    auto exts = meta_text(c, "embed_scope_exts");
    if (!exts) return util::err(exts.message());
    Scope s;
    // The defaults need both rows to be missing. With a mode row alone the list stays empty, so
    // Only takes in no file and Except takes in every file.
    if (!*mode && !*exts) {
        s.exts = default_exts();
        return s;
    }
    if (*exts) s.exts = read_list(**exts);
    // Unlike parse_mode(), this accepts unknown text: whatever is not exactly "except" reads as
    // Only.
    s.mode = *mode && **mode == "except" ? ScopeMode::Except : ScopeMode::Only;
    return s;
}

util::Result<int64_t> set_scope(sqlite3* c, const Scope& next) {
    auto current = scope(c);
    if (!current) return util::err(current.message());
    // The lists are compared in order, so the same extensions in another order count as a change
    // and are written again.
    if (current->mode == next.mode && current->exts == next.exts) return int64_t{0};

    int64_t removed = 0;
    {
        // Every return before the commit leaves the rollback to this guard, so the two rows and
        // the deletions take effect together or not at all.
        db::Tx tx(c);
        if (!tx.begun()) return util::err(tx.begun().message());
        db::Stmt put(c, "INSERT OR REPLACE INTO meta(k, v) VALUES('embed_scope_mode', ?)");
        if (auto s = put.status(); !s) return util::err(s.message());
        if (auto s = put.bind(1, std::string(mode_name(next.mode))); !s) return util::err(s.message());
        if (auto s = put.run(); !s) return util::err(s.message());
        db::Stmt put_exts(c, "INSERT OR REPLACE INTO meta(k, v) VALUES('embed_scope_exts', ?)");
        if (auto s = put_exts.status(); !s) return util::err(s.message());
        // dump() throws on ill-formed UTF-8; a list from normalize_exts() cannot cause that, since
        // lower() has replaced such bytes.
        if (auto s = put_exts.bind(1, nlohmann::json(next.exts).dump()); !s) return util::err(s.message());
        if (auto s = put_exts.run(); !s) return util::err(s.message());

        // Paths are collected first and deleted once the SELECT is finished, because SQLite does
        // not define whether rows changed during a running SELECT still appear in it.
        std::vector<std::string> outside;
        {
            db::Stmt paths(c, "SELECT path FROM embed");
            if (!paths.ok()) return util::err(paths.error());
            auto read = paths.for_each_row<std::string>([&](std::string p) {
                if (!next.contains(p)) outside.push_back(std::move(p));
            });
            if (!read) return read;
        }
        db::Stmt del(c, "DELETE FROM embed WHERE path = ?");
        if (!del.ok()) return util::err(del.error());
        for (const auto& p : outside) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            del.reset();
            if (auto s = del.bind(1, p); !s) return util::err(s.message());
            if (auto s = del.run(); !s) return util::err(s.message());
            ++removed;
        }
        if (auto s = tx.commit(); !s) return util::err(s.message());
    }
    index_reset();
    return removed;
}

}  // namespace embed

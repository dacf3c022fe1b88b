// One file as the scan records it, and the statement that writes it into `files`.
// Re-indexing a single path writes rows the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bulk/list.h"
#include "db/sqlite.h"

namespace scan {

// The extension: the text after the last "." of the name; empty when there is none or
// the only "." is the first character (".profile").
std::string_view ext_of(std::string_view name);

// What a row of `files` holds of one file, but its path and the texts cut from it.
struct FileFacts {
    uint64_t size = 0;     // allocated bytes
    uint64_t logical = 0;  // length
    double created = 0, modified = 0, accessed = 0;
    int64_t dev = 0;
    uint64_t ino = 0;
    uint32_t links = 1;     // hard links to the file (1 for a package folder)
    bool whole = false;     // a package folder counted as one file
    bool member = false;    // a picture or video inside a photo library, already counted whole
    bool dataless = false;  // content not on this disk
    bool exec = false;      // an execute bit is set (never for packages)
    // Derived columns, filled on the walk's threads so that the single writer only binds
    // values.
    std::string_view kind;  // a static text
    int cat = 6;
    int64_t dir = 0;  // folder key of parent
};

struct FileRec : FileFacts {
    std::string path;

    // Parts of the path, which is the one text a record owns.
    // parent: as db::parent_of gives it; name: after the last "/"; ext: as ext_of.
    std::string_view parent() const;
    std::string_view name() const { return std::string_view(path).substr(name_at); }
    std::string_view ext() const { return ext_of(name()); }
    size_t name_at = 0;  // where the name starts in path: after its last "/"
};

// The facts of the file at `path`, whose name starts at `name_at`, from its metadata;
// `sizes` (allocated, logical), when given, replace the metadata's. `dir` is taken as
// given: the folder key of the path's parent.
FileFacts file_facts(std::string_view path, size_t name_at, const bulk::Meta& meta, bool whole, int64_t dir,
                     std::optional<std::pair<uint64_t, uint64_t>> sizes = std::nullopt);

// The number of "/" in the path ("/" and "/Users" are both depth 1).
int64_t depth_of(std::string_view path);

// Builds the record; `sizes` (allocated, logical), when given, replace the metadata's.
FileRec file_rec_meta(std::string path, const bulk::Meta& meta, bool whole,
                      std::optional<std::pair<uint64_t, uint64_t>> sizes = std::nullopt);

// The insert of one record into `table` (files, or the replacement table of a full rewrite).
std::string insert_file_sql(std::string_view table = "files");

// The insert of `rows` records at once into `table` while it has no unique index (nothing to
// replace): a statement's own cost (its start, its end) is about a fifth of a one-row
// insert. The rows take ids in their order. Each row takes INSERT_FILES_PARAMS parameters,
// as the one-row insert.
std::string insert_files_sql(std::string_view table, int rows);
constexpr int INSERT_FILES_PARAMS = 18;
// Binds row `row` (from 0) of that insert; the caller resets the statement first and runs it.
void bind_file(sqlite3_stmt* insert, int row, std::string_view path, size_t name_at, const FileFacts& facts,
               int64_t scan_id);

// Binds and runs the prepared insert for one record.
util::Status insert_file(db::Stmt& insert, const FileRec& rec, int64_t scan_id);
// The same for the file at `path`, whose name starts at `name_at`.
util::Status insert_file(db::Stmt& insert, std::string_view path, size_t name_at, const FileFacts& facts,
                         int64_t scan_id);

// The update of the row `id` in `files` to one record's values; its last-used values are
// cleared as for a new row. Takes the same parameters as the insert, and the id last.
std::string update_file_sql();
// The same for a row whose place (folder, name, kind, category, package state) is unchanged:
// only the file's facts are written. Takes the same parameters.
std::string update_facts_sql();

// Binds and runs the prepared update of row `id` to the record.
util::Status update_file(db::Stmt& update, const FileRec& rec, int64_t scan_id, int64_t id);
util::Status update_file(db::Stmt& update, std::string_view path, size_t name_at, const FileFacts& facts,
                         int64_t scan_id, int64_t id);

}  // namespace scan

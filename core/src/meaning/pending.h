// The embedding work list: which indexed files still need a vector, with which modality, the
// sentence that describes a file for the text model, and the cache key that ties a stored
// vector to one version of a file. Files come from three places, in order: the clean-up
// candidates, the re-check set (files whose photo notes changed) and the second tier (the
// user's own files under the home folder, newest first, with cursors that skip the run of
// files already known to be current).
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "decide/cand.h"
#include "util/result.h"

namespace meaning {

// What the work list knows of one file.
struct FileRow {
    std::string path;
    std::string kind;  // "" when NULL
    int64_t logical = 0;
    double modified = 0;                   // 0 when NULL
    std::optional<decide::Visual> visual;  // faces, utility, tag and labels only
};

// Selects the columns file_row reads, from files f joined with the photo notes of the current
// file version; callers append a WHERE clause.
extern const std::string FILE_ROW_SQL;

// The record from one row of FILE_ROW_SQL; a column of the wrong type is an error.
util::Result<FileRow> file_row(const db::Stmt& row);

// 1 when images were requested and photo analysis covers the file; 2 when audio was requested
// and it is an "audio" file of a format the sound model reads; else 0 (described in words).
uint8_t modality_of(std::string_view kind, std::string_view path, int64_t logical, bool images, bool audio);

// "<logical>:<modified, shortest decimal, no exponent>", and for a picture described in words
// that has photo notes, "|" and the notes' stamp.
std::string cache_key(int64_t logical, std::string_view kind, std::string_view path,
                      const std::optional<decide::Visual>& visual, uint8_t modality, double modified);

// (title, text): the title is always empty; the text reads like
// "report.pdf, document, 1.5 MB, in ~/Documents, modified March 2024".
std::pair<std::string, std::string> doc_text(std::string_view path, std::string_view kind, int64_t logical,
                                             const std::optional<decide::Visual>& visual, double modified);

// At most `limit` work items {"key", "modality", "path", "text", "title"} for files that have
// no stored vector (or a failure record) under their current key and modality.
util::Result<nlohmann::json> pending(sqlite3* c,
                                     const std::vector<std::shared_ptr<const decide::Cand>>& candidates,
                                     int64_t limit, const std::vector<uint8_t>& modalities);

// How many files should have a vector: the in-scope candidates not kept, plus the in-scope
// second-tier files that are not among them.
util::Result<int64_t> eligible(sqlite3* c,
                               const std::vector<std::shared_ptr<const decide::Cand>>& candidates);

// The second-tier files of one scan generation, newest first.
struct Tier2 {
    std::vector<std::pair<int64_t, std::string>> files;  // (files.id, path)
    // Per set of requested modalities (bit 1 << m), how many leading files are known to need
    // nothing. Only ever raised, except by recheck().
    mutable std::mutex cursor_mutex;
    mutable std::array<uint64_t, 8> cursors{};  // guarded by cursor_mutex
};

// The second tier for the current scan generation, built when the generation moved.
util::Result<std::shared_ptr<const Tier2>> tier2(sqlite3* c);

// Rewinds every second-tier cursor to 0.
void recheck();

// Puts into the re-check set the paths of "vision_set" items whose stored vector describes
// the file in words (modality 0): their sentences and keys may change with the new notes.
void touch(sqlite3* c, const nlohmann::json& items);

// Empties the re-check set.
void clear_recheck_set();

}  // namespace meaning

// The file and folder records that every listing replies with, and the SQL fragments
// their statements share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/query.h"

namespace query {

// Columns 0..13 of every statement whose rows become file records (table files as f).
extern const char* const FILE_COLUMNS;
// The bytes a row stands for: the length for photo-library members, else the allocated size.
extern const char* const REAL_SIZE;

// FileItem from the 14 leading FILE_COLUMNS; fails on a value of the wrong storage type.
util::Result<json> file_json(const db::Stmt& row);
// FolderItem from a row of "path, name, size, file_count".
util::Result<json> folder_json(const db::Stmt& row);

// File records for (score, path) hits, in hit order, each with "score"; unknown paths are left out.
Outcome scored_files(sqlite3* c, const std::vector<std::pair<float, std::string>>& hits);

}  // namespace query

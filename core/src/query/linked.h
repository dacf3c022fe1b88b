// Files whose bytes have other names (hard links), as the folder listing reports them: a
// scan counts such a file's bytes once, at the first of its names in path order, so a folder
// of links to files kept elsewhere (a package store's) reads 0 bytes while `du` of it alone
// counts them all. The listing says so for each folder that holds such files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "db/sqlite.h"
#include "query/query.h"

namespace query {

// What the files at every depth below one folder share with other names.
struct Linked {
    int64_t files = 0;      // files with two or more links
    int64_t elsewhere = 0;  // their bytes the index counts at a name outside the folder
};

// Counts Linked for one folder after another over one prepared statement, which reads only
// the partial indexes of linked files (files_linked, files_linked_inode) where they exist.
// Borrows the connection, which must outlive it.
class LinkedFiles {
  public:
    explicit LinkedFiles(sqlite3* c);
    // The files below `folder` (an absolute path; "/" for the whole index); the folder's own
    // name is not one of them.
    util::Result<Linked> below(const std::string& folder);

  private:
    db::Stmt m_st;
};

// Adds "linkedFiles" and "linkedElsewhere" to a folder record when any of its files has
// other links; leaves it as it is otherwise.
void add_linked(json& folder, const Linked& linked);

}  // namespace query

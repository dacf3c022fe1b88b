// The file a write-ahead log of an index is being written on, noted by Plenko as it writes. A log
// applies to the file it was begun on, and to that file as each later checkpoint of the same log
// left it; over another version of the file (an older copy put back) its pages land on pages they
// were not written over. Telling that from the bytes takes SQLite's integrity check of the whole
// file. The note makes it cheap for the common case: after each commit or checkpoint of an
// index's connection, the log's salts (which SQLite draws anew each time it begins the log again)
// and the state of the file (device, inode, size, times of change and of the last write) go into
// the index's lock file ("<index>.lock", beside the bytes its locks take). A file whose state is
// still the one noted beside a log with the noted salts is the one the log was written on: only
// a write to the file changes its time of change, which no program can set back.
#pragma once

#include <sqlite3.h>

#include <string>

namespace db {

// Notes the log and the file of connection `c` to an index, as they are after its last commit or
// checkpoint. The log's header is read through SQLite's own handle of it, and the file is only
// looked at by name. Nothing is noted for a connection without a log, nor where the lock file is
// missing or is no plain file (a link there is never followed).
void note_log_base(sqlite3* c);

// Whether the file of the index at `path` is, by the last note, the one the log beside it was
// written on: the note's salts are the log's, and the file's state is the noted one. False
// without a note or a log. For a caller with no connection to the file (the log is read).
bool on_noted_base(const std::string& path);

}  // namespace db

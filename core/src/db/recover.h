// Recovering an index that SQLite reports damaged. The damaged file is kept beside the index
// under a dated name, and a new index takes its place with every row that can still be read of
// what a scan cannot rebuild: the Trash and shrink history first (the user's way back), then
// the rules, the settings in `meta` and the analysis caches. The scan's own tables (scans,
// files, folders, duplicates, skipped) are left for the next scan to rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace db {

// Whether an error text is SQLite's report of a damaged file: "database disk image is
// malformed", "malformed database schema (...)" or "file is not a database".
bool is_damage(std::string_view error);

// Whether the index at `path` is damaged: a file too short for a database's header (1 to 15
// bytes, or an SQLite header cut short); a file whose header is zeros (a lost first page), or
// bytes that are no header while a later page holds rows of an index's tables; or an SQLite
// file that no other program marked as its own, that cannot be read as a database or whose
// quick check finds a fault; or an index whose log holds committed frames past a break in its
// chain, or frames that are not this index's (db::check_log). Any other file (empty, or another
// program's) is not a damaged index and never counts. Reads the whole file and its log; changes
// nothing in them.
bool confirm_damage(const std::string& path);

struct Recovery {
    std::string failed;  // why the recovery failed, with the damaged index left in place; else empty
    std::string kept;    // the path the damaged file (and its write-ahead log) was given
    // Whether a failed recovery was only put off, the index being in use by another process: a
    // later request tries again without a new cv_open.
    bool retrying = false;
    // The rows the new index holds of each table copied, in the order they were copied.
    std::vector<std::pair<std::string, int64_t>> rows;
    std::vector<std::string> incomplete;  // tables that could not be read to the end
    // Frames of the index's log that held recent changes SQLite would have dropped and that could
    // not be read either (each the change of one page; a later frame of the page may hold it).
    int64_t unread_changes = 0;
    // The path a log written for another file was given ("<path>.foreign-<local date>-<time>-wal"):
    // the index was then left as it was, with nothing set aside or made new, and `kept` is empty.
    std::string foreign_log;
    // Whether the index beside that log was one this process had just made, none being at its
    // name (db::made_fresh): the log was all that was left of an index gone.
    bool index_new = false;
    // The path a rollback journal beside an index in WAL mode (which writes none) was given
    // ("<path>.foreign-<local date>-<time>-journal"), set aside before SQLite could play it back
    // into the index; with a log set aside too, or alone, the index left as it was.
    std::string foreign_journal;
};

// Makes the new index beside `path` from what the damaged one still holds (with the pages of a
// broken log past its break), then renames the damaged file (with its log) to
// "<path>.damaged-<local date>-<time>" and the new one to `path`, where db::open then brings it
// up to date. A log written for another file (db::check_log finds it Foreign) is only set aside
// (db::set_foreign_log_aside) while nobody has the index open (db::Alone): the file at `path` is
// the index as it was. Beside a process that has it open, such a log is not applied: the new index
// is made from the file as it lies, and the log goes with the damaged file. The caller keeps
// every other writer of Plenko's out (the use lock held exclusive, scans kept out) and has no
// connection of its own to the file (its files are read here). A failure leaves `path` as it
// was, and is the last recovery too.
util::Result<Recovery> recover(const std::string& path);

// Sets aside the log beside the index at `path`, written for another file: it is renamed to
// "<path>.foreign-<local date>-<time>-wal" and its index in shared memory removed, so that SQLite
// makes both again for the index; the caller holds db::Alone for the index. Either way the last
// recovery says what was done: the new name in `foreign_log` (and `journal`, a journal set aside
// before, in `foreign_journal`), or why it failed.
util::Status set_foreign_log_aside(const std::string& path, const std::string& journal = {});

// Sets aside a rollback journal ("<path>-journal", not empty) beside the index at `path` when the
// file is in WAL mode: such an index writes no journal, and SQLite looks for one before it reads
// the log, playing another file's back into the index. The caller holds db::Alone for the index.
// The name it was given ("<path>.foreign-<local date>-<time>-journal"); empty when there was
// none to set aside. When it cannot be renamed, the error, which is also the last recovery.
util::Result<std::string> set_journal_aside(const std::string& path);

// Makes the setting aside of the journal now at `journal` the last recovery.
void note_journal_aside(const std::string& journal);

// Makes `why` the last recovery, one that failed before it began and is not tried again before
// the next cv_open.
void note_failed_recovery(const std::string& why);

// Makes `why` the last recovery, one put off before it began because another process had the
// index in use; a later request tries again.
void note_deferred_recovery(const std::string& why);

// The last recovery this process made or tried, with its serial number (1 for the first);
// nothing before the first. Safe from any thread.
std::optional<std::pair<uint64_t, Recovery>> last_recovery();

// Removes the work files ("<path>.recovering-<pid>", its log and the file its schema is made
// in) of recoveries whose process has ended: one killed while it copied leaves them. The caller
// holds the use lock, so that no recovery of a process that takes it is running; the files of
// one whose process lives are left alone.
void remove_dead_work_files(const std::string& path);

}  // namespace db

// Checking an index's write-ahead log from its bytes before SQLite applies it. SQLite takes the
// frames of a log up to the first one that does not chain (its salts or its running checksum
// wrong) and drops the rest without a word: a log damaged in the middle loses every change after
// the damage, and another program's log placed beside the index is applied to it. The check
// tells those apart from the normal end of a log (the last frames incomplete, as a crash in the
// middle of a write leaves them), and names the frames a recovery can still read.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

namespace db {

enum class LogState {
    Sound,    // no log, or one SQLite applies whole (a torn last transaction included)
    Broken,   // committed frames lie past a frame that does not chain (SQLite would drop them), or
              // are missing from a log cut short (its index in shared memory counts them)
    Foreign,  // written for another file: a frame of the first page, whole, that is no header of
              // an SQLite file; for an index with an id, committed frames of which none carries
              // its header with its id; for one without, a frame of the first page without the
              // index's mark; or another page size
};

// "Sound", "Broken" or "Foreign".
const char* name(LogState state);
std::ostream& operator<<(std::ostream& out, LogState state);

struct LogCheck {
    LogState state = LogState::Sound;
    uint32_t page_size = 0;
    // The committed frames of the log: those SQLite applies, and of a broken log those past the
    // break up to its last commit.
    uint64_t frames = 0;
    // For a broken log: the newest readable frame of each page, as the offset of its page in the
    // log; the frames SQLite applies and those past the break that can still be read.
    std::map<uint64_t, uint64_t> pages;
    // The pages of `pages` whose newest frame is one SQLite does not apply.
    std::map<uint64_t, uint64_t> unapplied;
    // Frames past the break, up to the last commit, that could not be read or are missing.
    uint64_t unread = 0;
};

// Checks the log beside the index file at `path` ("<path>-wal"). A missing, empty or unreadable
// log, or one that is not a regular file, is Sound. Reads the log, the file's first page and,
// when no process has it open, the log's index in shared memory ("<path>-shm"); changes nothing. A log that
// is being written meanwhile is read again before it is called Broken, so that a frame caught half-written is
// not taken for damage. Only a frame whose own checksum holds tells that a log is another file's:
// a frame torn by damage is damage.
//
// The log is tied to its file by the file's id (db/schema.h), read from the file as it lies
// (its row in `meta`, else its header): an index that has one takes only a log whose committed
// frames include one of its first page with that id (others beside it, with another id another
// program wrote into the header, do not make the log another file's); a log of an index without
// an id (made by older code) is judged without it.
//
// The answer is what the bytes say, whoever has the log open: acting on it (setting a log aside,
// reading the file without it) is for a caller that knows nobody else has the index open
// (db::Alone), or, in a recovery, for how the damaged file is read. The file's first page is not
// read while a connection of this process has the file open (db::open_unlocked): the check is
// then made as for a file without an id.
LogCheck check_log(const std::string& path);

// For tests: calls `hook` before each frame of a log is read, with its number (0 for the first),
// for every check in the process until another hook (or none) is given.
void on_log_frame_read(std::function<void(uint64_t frame)> hook);

}  // namespace db

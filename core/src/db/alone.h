// Proof that no connection of any process has an index open, taken the way SQLite proves it to
// itself before it deletes a log: its exclusive lock on the database file. Every connection in
// WAL mode holds SQLite's shared lock on the file from its first read until it closes, and a new
// one must take it before it reads the log; so while the proof is held, the log and its shared
// memory are nobody's, and may be judged, renamed or removed.
//
// The proof also tells the others what is going on: SQLite's connections in WAL mode hold the
// lock shared, and only a process that holds the index alone (a judgement of the log, or
// SQLite's last connection folding the log in and removing it as it closes) holds it exclusive.
// A start that finds it held exclusive waits for the end before it reads the log.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "db/use_lock.h"
#include "util/result.h"

namespace db {

class Alone {
  public:
    Alone(Alone&& other) noexcept;
    Alone& operator=(Alone&&) = delete;
    Alone(const Alone&) = delete;
    ~Alone();

    // The proof for the index at `path` (a real path), held until the object goes: nothing when
    // another connection has the file open (this process's included, which are never asked:
    // taking the proof opens the file), when it cannot be opened for writing, or when the file
    // system has no locks. A missing file is nobody's either.
    static std::optional<Alone> take(const std::string& path);

    // The proof for the judgement of the index's log, waiting at most `wait` while another
    // process holds the index alone: the log is not read before it lets go, since it may be
    // set aside or removed meanwhile. Nothing (and no error) when another connection has the
    // index open for its use (SQLite's shared lock): the log is then that connection's, and
    // SQLite reads it as it is. An error that says so when the wait ended with the index still
    // held alone; otherwise as take().
    static util::Result<std::optional<Alone>> take_or_wait(const std::string& path,
                                                           std::chrono::milliseconds wait);

    // Whether no connection of another process has the index open now, for a file this process
    // may only read (the proof cannot be held on it): only a test, that the next moment may undo.
    // True too while this process holds the proof for it.
    static bool now(const std::string& path);

  private:
    explicit Alone(int fd) : m_fd(fd) {}
    int m_fd = -1;
    FileId m_id;
};

}  // namespace db

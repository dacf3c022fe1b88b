// Proof that no connection of any process has an index open, taken the way SQLite proves it to
// itself before it deletes a log: its exclusive lock on the database file. Every connection in
// WAL mode holds SQLite's shared lock on the file from its first read until it closes, and a new
// one must take it before it reads the log; so while the proof is held, the log and its shared
// memory are nobody's, and may be judged, renamed or removed.
#pragma once

#include <optional>
#include <string>

#include "db/use_lock.h"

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

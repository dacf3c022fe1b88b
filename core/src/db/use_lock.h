// Who uses the index file, across processes. Every request on an index holds its use lock
// shared while it runs; a recovery, which puts a new file at the index's path, holds it
// exclusive from before it reads the damaged file until the new one is in place. So nothing
// any process writes into the damaged file after the copy began is answered as done, and a
// request that begins after the swap finds the new file at the path (and reopens onto it).
//
// The lock is two bytes of "<index>.lock", locked per open file description (OFD locks: two
// threads of one process hold it apart, as two processes do). Byte 0 is a gate that a request
// passes in a moment and a recovery holds, so that a stream of requests cannot keep a recovery
// waiting; byte 1 is the use itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "util/result.h"

namespace db {

// The file at a path: its device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// The file at `path` (following a symbolic link, as SQLite does); nothing when there is none.
std::optional<FileId> file_id(const std::string& path);

class UseLock {
  public:
    UseLock() = default;  // holds nothing
    UseLock(UseLock&& other) noexcept;
    UseLock& operator=(UseLock&& other) noexcept;
    UseLock(const UseLock&) = delete;
    UseLock& operator=(const UseLock&) = delete;
    ~UseLock() { release(); }

    // Holds the use lock of the index at `path` shared, after any recovery of it has ended. A
    // lock file that cannot be opened locks nothing (the index beside it cannot be written
    // either), nor does one that is no plain file: a link there is never followed.
    static UseLock shared(const std::string& path);

    // Holds it exclusive, waiting at most `wait` for the requests of every process (this one's
    // other threads too) to end; the error when they did not, or when the lock file is no plain
    // file (a link, which is never followed), which would keep nobody out.
    static util::Result<UseLock> exclusive(const std::string& path, std::chrono::milliseconds wait);

    void release();

  private:
    explicit UseLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace db

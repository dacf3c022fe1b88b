// Copying an index's write-ahead log back into its file while other work goes on, so that the
// copy after a scan, which syncs what it copied, is left with little to do.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <thread>

namespace db {

// Starts a passive checkpoint of the index that `c` is connected to, on a connection and a
// thread of its own, when its log holds at least `min_bytes` and at most `max_bytes` (a larger
// copy would compete with the caller's reads of the disk); the destructor waits for it. The
// copy takes no lock that readers or the writer wait for, and a failure only leaves the log as
// it was. `c` must outlive the object.
class LogCopy {
  public:
    LogCopy(sqlite3* c, int64_t min_bytes, int64_t max_bytes);
    ~LogCopy();
    LogCopy(const LogCopy&) = delete;
    LogCopy& operator=(const LogCopy&) = delete;

    bool started() const { return m_thread.joinable(); }

  private:
    std::thread m_thread;
};

}  // namespace db

/*
 * Checkpoints a database's log on a background thread with a connection of its own, provided the
 * log's size on disk is within the caller's bounds; the destructor joins that thread.
 */
#include "db/log_copy.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "db/log_base.h"
#include "db/own_files.h"
#include "db/sqlite.h"

namespace db {

namespace {

void copy_log(const std::string& file) {
    auto raw = connect(file, SQLITE_OPEN_READWRITE);
    if (!raw) return;
    Conn conn(*raw);
    (void)exec(*raw, "PRAGMA wal_checkpoint(PASSIVE);");
    note_log_base(*raw);
}

}  // namespace

LogCopy::LogCopy(sqlite3* c, int64_t min_bytes, int64_t max_bytes) {
    const char* name = sqlite3_db_filename(c, "main");
    // A temporary or in-memory database has no file name, so no thread starts.
    if (!name || !*name) return;
    const std::string file(name);
    struct stat st {};
    if (::stat((file + "-wal").c_str(), &st) != 0) return;
    if (st.st_size < min_bytes || st.st_size > max_bytes) return;
    try {
        // The thread gets its own copy of the path, since `file` ends with the constructor.
        m_thread = std::thread(copy_log, file);
    } catch (const std::system_error&) {
        // No thread: the copy after the scan does it all.
    }
}

LogCopy::~LogCopy() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace db

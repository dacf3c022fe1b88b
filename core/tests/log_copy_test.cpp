// Copying the log back while other work goes on: started only for a log of the size asked,
// and what it copied is in the file once it has been waited for.
#include "db/log_copy.h"

#include <sys/stat.h>

#include "db/schema.h"
#include "test_util.h"

namespace {

int64_t size_of(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

TEST(LogCopy, CopiesALogOfTheSizeAskedIntoTheFile) {
    struct Case {
        const char* what;
        int64_t min_bytes, max_bytes;
        bool copied;
    };
    const Case cases[] = {
        {"in range", 1 << 16, int64_t(1) << 30, true},
        {"log too small", int64_t(1) << 30, int64_t(1) << 31, false},
        {"log too large", 0, 1 << 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        const std::string path = dir.file("i.sqlite");
        auto conn = db::open(path);
        ASSERT_TRUE(conn.ok()) << conn.message();
        sqlite3* s = conn->get();
        // As the scan's connection: nothing copied back unless asked.
        ASSERT_TRUE(db::exec(s, "PRAGMA wal_autocheckpoint=0; PRAGMA wal_checkpoint(TRUNCATE);").ok());
        ASSERT_TRUE(db::exec(s,
                             "CREATE TABLE big(v BLOB);"
                             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                             "INSERT INTO big SELECT randomblob(1000) FROM n;")
                        .ok());
        const int64_t before = size_of(path);
        ASSERT_GT(size_of(path + "-wal"), 1 << 16);
        {
            const db::LogCopy copy(s, c.min_bytes, c.max_bytes);
            EXPECT_EQ(copy.started(), c.copied);
        }
        // The rows' pages are in the file itself once copied.
        if (c.copied)
            EXPECT_GT(size_of(path), before + 400 * 1000);
        else
            EXPECT_EQ(size_of(path), before);
        // The connection goes on reading and writing as before.
        ASSERT_TRUE(db::exec(s, "INSERT INTO big VALUES(x'00');").ok());
    }
}

TEST(LogCopy, NoFileNoCopy) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db::Conn conn(raw);
    const db::LogCopy copy(raw, 0, int64_t(1) << 40);
    EXPECT_FALSE(copy.started());
}

}  // namespace

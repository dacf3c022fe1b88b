// A new index file is made beside its name and renamed in only whole: what is left behind and
// at the name when the fill works, fails, finds a file, or loses the name to another process.
#include "db/fresh_file.h"

#include <filesystem>
#include <functional>

#include "db/schema.h"
#include "test_util.h"

namespace {

// The names in `dir` other than `keep`.
std::vector<std::string> others(const testutil::TempDir& dir, const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
}

// The one text in table `mark` of the index at `path`, or "" when it has none.
std::string mark_of(const std::string& path) {
    auto conn = db::open_read(path);
    if (!conn) return "";
    db::Stmt st(conn->get(), "SELECT v FROM mark");
    if (!st.ok()) return "";
    auto r = st.step();
    return r.ok() && *r ? st.as_text(0) : "";
}

util::Status write_mark(sqlite3* c, const std::string& text) {
    return db::exec(c, "CREATE TABLE mark(v TEXT); INSERT INTO mark VALUES('" + text + "');");
}

TEST(FreshFile, TakesTheNameOnlyWhole) {
    struct Case {
        const char* what;
        bool exists_before;
        // Runs inside the fill, with the index's path.
        std::function<util::Status(sqlite3*, const std::string&)> fill;
        bool ok;
        db::Fresh outcome;
        std::string mark;  // of the file at the name afterwards; "" for none
    };
    const Case cases[] = {
        {"made", false, [](sqlite3* c, const std::string&) { return write_mark(c, "ours"); }, true,
         db::Fresh::Made, "ours"},
        {"fill fails", false,
         [](sqlite3* c, const std::string&) {
             (void)write_mark(c, "ours");
             return util::Status::fail("no room");
         },
         false, db::Fresh::Made, ""},
        {"a file was there", true,
         [](sqlite3*, const std::string&) { return util::Status::fail("not called"); }, true,
         db::Fresh::Exists, "theirs"},
        {"another process made one meanwhile", false,
         [](sqlite3* c, const std::string& path) {
             auto other = db::open(path);
             if (!other) return other.status();
             if (auto s = write_mark(other->get(), "theirs"); !s) return s;
             return write_mark(c, "ours");
         },
         true, db::Fresh::Exists, "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        const std::string path = dir.file("index.sqlite");
        if (c.exists_before) {
            auto other = db::open(path);
            ASSERT_TRUE(other.ok()) << other.message();
            ASSERT_TRUE(write_mark(other->get(), "theirs").ok());
        }
        auto made = db::make_fresh(path, [&](sqlite3* conn) { return c.fill(conn, path); });
        ASSERT_EQ(made.ok(), c.ok) << (made.ok() ? "" : made.message());
        if (made.ok()) EXPECT_EQ(*made, c.outcome);
        EXPECT_EQ(mark_of(path), c.mark);
        // Nothing beside it: the file made is renamed in or removed, its log folded in.
        for (const std::string& name : others(dir, "index.sqlite"))
            EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
    }
}

TEST(FreshFile, MemoryAndUriNamesAreLeftToTheUsualOpen) {
    for (const char* name : {":memory:", "file:x.sqlite?mode=memory", ""}) {
        bool filled = false;
        auto made = db::make_fresh(name, [&](sqlite3*) {
            filled = true;
            return util::Status();
        });
        ASSERT_TRUE(made.ok()) << name;
        EXPECT_EQ(*made, db::Fresh::Skipped) << name;
        EXPECT_FALSE(filled) << name;
    }
}

// A new index made through the rename is the same as one made in place: the log mode and page
// size the file keeps, and a second open that finds it current.
TEST(FreshFile, NewIndexKeepsItsFileSettings) {
    testutil::TempDir dir;
    const std::string path = dir.file("i.sqlite");
    {
        auto conn = db::open(path);
        ASSERT_TRUE(conn.ok()) << conn.message();
        db::Stmt mode(conn->get(), "PRAGMA journal_mode");
        ASSERT_TRUE(mode.ok() && mode.step().ok());
        EXPECT_EQ(mode.as_text(0), "wal");
        db::Stmt page(conn->get(), "PRAGMA page_size");
        ASSERT_TRUE(page.ok() && page.step().ok());
        EXPECT_EQ(page.as_i64(0), 16384);
        db::Stmt sync(conn->get(), "PRAGMA synchronous");
        ASSERT_TRUE(sync.ok() && sync.step().ok());
        EXPECT_EQ(sync.as_i64(0), 1);  // NORMAL: the file made beside had syncs off
        db::Stmt rules(conn->get(), "SELECT count(*) FROM rules");
        ASSERT_TRUE(rules.ok() && rules.step().ok());
        EXPECT_GT(rules.as_i64(0), 0);
    }
    auto again = db::open(path);
    ASSERT_TRUE(again.ok()) << again.message();
    db::Stmt rules(again->get(), "SELECT count(*) FROM rules WHERE pattern = '.git'");
    ASSERT_TRUE(rules.ok() && rules.step().ok());
    EXPECT_EQ(rules.as_i64(0), 1);  // seeded once
}

}  // namespace

// Removing paths from the index: rows below a path, folder totals up to "/", duplicate
// groups, either order of a folder and a path inside it, and all-or-nothing failure.
#include "db/remove_paths.h"

#include <sqlite3.h>

#include "db/schema.h"
#include "test_util.h"

namespace tu = testutil;

namespace {

class RemovePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = db::open(dir.file("index.sqlite"));
        ASSERT_TRUE(c.ok()) << c.message();
        conn = std::move(*c);
        fill();
    }
    void fill() {
        // /a (300, 4) holds /a/b (200, 3: f 50, g 100, /a/b/c/h 50) and /a/e 100; /a/b-x and
        // /a/bb sit beside /a/b and sort close to it.
        sql("INSERT INTO folders(path, parent, name, size, file_count, depth) VALUES"
            "('/', '', '', 320, 6, 0), ('/a', '/', 'a', 320, 6, 1), ('/a/b', '/a', 'b', 200, 3, 2),"
            "('/a/b/c', '/a/b', 'c', 50, 1, 3), ('/a/b-x', '/a', 'b-x', 10, 1, 2), ('/a/bb', '/a', 'bb', 10, "
            "1, 2);"
            "INSERT INTO files(id, path, name, size, logical) VALUES"
            "(1, '/a/b/f', 'f', 50, 50), (2, '/a/b/g', 'g', 100, 100), (3, '/a/b/c/h', 'h', 50, 50),"
            "(4, '/a/e', 'e', 100, 100), (5, '/a/b-x/y', 'y', 10, 10), (6, '/a/bb/z', 'z', 10, 10);");
    }
    void sql(const std::string& s) {
        auto st = db::exec(conn.get(), s);
        ASSERT_TRUE(st.ok()) << st.message();
    }
    std::string text(const std::string& q) {
        db::Stmt st(conn.get(), q);
        EXPECT_TRUE(st.ok()) << st.error();
        auto r = st.step();
        return r.ok() && *r ? st.as_text(0) : "<none>";
    }
    std::string totals(const std::string& folder) {
        return text("SELECT size || ' ' || file_count FROM folders WHERE path = '" + folder + "'");
    }
    std::string paths(const char* table) {
        return text(std::string("SELECT group_concat(path, ' ') FROM (SELECT path FROM ") + table +
                    " ORDER BY path)");
    }

    tu::TempDir dir;
    db::Conn conn;
};

}  // namespace

TEST_F(RemovePaths, FolderGoesWithEverythingBelowAndAncestorsShrink) {
    ASSERT_TRUE(db::remove_paths(conn.get(), {"/a/b"}).ok());
    EXPECT_EQ(paths("files"), "/a/b-x/y /a/bb/z /a/e");
    EXPECT_EQ(paths("folders"), "/ /a /a/b-x /a/bb");
    EXPECT_EQ(totals("/a"), "120 3");
    EXPECT_EQ(totals("/"), "120 3");
}

TEST_F(RemovePaths, PathWithoutARowLeavesWhatIsBelowIt) {
    sql("INSERT INTO files(id, path, name, size, logical) VALUES(9, '/n/m/k', 'k', 5, 5)");
    ASSERT_TRUE(db::remove_paths(conn.get(), {"/n/m", "/a/q"}).ok());
    EXPECT_EQ(paths("files"), "/a/b-x/y /a/b/c/h /a/b/f /a/b/g /a/bb/z /a/e /n/m/k");
    EXPECT_EQ(totals("/"), "320 6");
}

TEST_F(RemovePaths, FolderAndAPathInsideItInEitherOrder) {
    for (const auto& order :
         {std::vector<std::string>{"/a/b/f", "/a/b"}, std::vector<std::string>{"/a/b", "/a/b/f"}}) {
        sql("DELETE FROM files; DELETE FROM folders;");
        fill();
        ASSERT_TRUE(db::remove_paths(conn.get(), order).ok());
        EXPECT_EQ(paths("folders"), "/ /a /a/b-x /a/bb") << order[0];
        // Reduced by exactly the folder's original 200 bytes and 3 files.
        EXPECT_EQ(totals("/a"), "120 3") << order[0];
        EXPECT_EQ(totals("/"), "120 3") << order[0];
    }
}

TEST_F(RemovePaths, InnerPathFirstShrinksTheFolderBeforeItGoes) {
    // What the folder row holds when its turn comes after the inner path.
    ASSERT_TRUE(db::remove_paths(conn.get(), {"/a/b/f"}).ok());
    EXPECT_EQ(totals("/a/b"), "150 2");
    EXPECT_EQ(totals("/a"), "270 5");
    ASSERT_TRUE(db::remove_paths(conn.get(), {"/a/b"}).ok());
    EXPECT_EQ(totals("/a"), "120 3");
}

TEST_F(RemovePaths, DuplicateGroupsShrinkPickANewKeeperOrGo) {
    sql("INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 'two', 50, 2, 50, 1, 2, 50), (2, 'three', 100, 3, 200, 2, 2, 100), (3, 'other', 10, 2, 10, 5, "
        "2, 10);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES"
        "(1, 1, NULL), (1, 4, NULL), (2, 2, NULL), (2, 5, 'app'), (2, 6, NULL), (3, 5, NULL), (3, 6, NULL);");
    // Group 1 keeps one copy and goes; group 2 loses its keeper: the user copy 6 wins over
    // the application copy 5 with the lower id.
    ASSERT_TRUE(db::remove_paths(conn.get(), {"/a/b/f", "/a/b/g", "/a/e"}).ok());
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM dup_groups ORDER BY id)"), "2,3");
    EXPECT_EQ(text("SELECT count(*) FROM dup_members WHERE group_id = 1"), "0");
    EXPECT_EQ(
        text("SELECT count || ' ' || wasted || ' ' || keeper || ' ' || user_count || ' ' || user_wasted "
             "FROM dup_groups WHERE id = 2"),
        "2 100 6 1 0");
    EXPECT_EQ(text("SELECT count || ' ' || keeper FROM dup_groups WHERE id = 3"), "2 5");
}

// Row ids of deleted files are reused by SQLite: a membership left behind would make a new,
// unrelated file a duplicate. Removal must take the memberships with the rows.
TEST_F(RemovePaths, NoMembershipOutlivesItsFile) {
    sql("INSERT INTO dup_groups(id, hash, size, count, wasted, keeper) VALUES(1, 'h', 50, 3, 100, 1);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 1), (1, 3), (1, 4);");
    ASSERT_TRUE(db::remove_paths(conn.get(), {"/a/b"}).ok());
    sql("INSERT INTO files(id, path, name, size, logical) VALUES(3, '/new/file', 'file', 1, 1)");
    EXPECT_EQ(text("SELECT count(*) FROM dup_members WHERE file_id IN (1, 3)"), "0");
    EXPECT_EQ(text("SELECT count(*) FROM dup_groups"), "0");
}

TEST_F(RemovePaths, FailureLeavesTheIndexUnchanged) {
    sql("CREATE TRIGGER no_bb BEFORE DELETE ON folders WHEN old.path = '/a/bb' BEGIN SELECT RAISE(ABORT, "
        "'kept'); END;");
    auto s = db::remove_paths(conn.get(), {"/a/b", "/a/bb"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "kept");
    EXPECT_EQ(text("SELECT count(*) FROM files"), "6");
    EXPECT_EQ(totals("/"), "320 6");
    EXPECT_TRUE(sqlite3_get_autocommit(conn.get())) << "transaction left open";

    // In a caller's transaction the removal is part of it and is never committed for it:
    // the caller's rollback undoes it.
    sql("BEGIN IMMEDIATE");
    EXPECT_TRUE(db::remove_paths(conn.get(), {"/a/e"}).ok());
    EXPECT_FALSE(sqlite3_get_autocommit(conn.get())) << "the caller's transaction was ended";
    EXPECT_EQ(text("SELECT count(*) FROM files"), "5");
    sql("ROLLBACK");
    EXPECT_EQ(text("SELECT count(*) FROM files"), "6");
}

TEST_F(RemovePaths, PruneGroupsRecountsEveryGroup) {
    sql("INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 'a', 10, 3, 20, 1, 3, 20), (2, 'b', 20, 3, 40, 4, 3, 40), (3, 'c', 30, 2, 30, 5, 2, 30);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES"
        "(1, 2, 'app'), (1, 3, NULL), (2, 4, NULL), (2, 5, NULL), (3, 6, NULL);");
    ASSERT_TRUE(db::prune_groups(conn.get()).ok());
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM dup_groups ORDER BY id)"), "1,2");
    EXPECT_EQ(text("SELECT count(*) FROM dup_members WHERE group_id = 3"), "0");
    EXPECT_EQ(text("SELECT count || ' ' || wasted || ' ' || user_count || ' ' || user_wasted FROM dup_groups "
                   "WHERE id = 1"),
              "2 10 1 0");
    // Group 1's keeper left: its user copy takes over, never the application's, although
    // that one has the lower id. Group 2 keeps its own.
    EXPECT_EQ(text("SELECT keeper FROM dup_groups WHERE id = 1"), "3");
    EXPECT_EQ(text("SELECT keeper FROM dup_groups WHERE id = 2"), "4");
}

// The analysis caches: the decision model's work list and answers, photo notes, media
// fingerprints, and counting and purging the five per-file caches. Files are put into the
// index by SQL; the operations run through cv_query.
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "corvane.h"
#include "db/generation.h"
#include "db/paths.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace tu = testutil;

namespace {

using tu::DAY;

// Gives each test an index of its own in a temporary directory. Rows are put in and read back over
// separate SQLite connections, while the operations go through the index that cv_open opened, so a
// test sees only what was really committed.
class Analysis : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.file("index.sqlite");
        // Must come before the first sql() call of a test, which relies on the tables being there.
        ASSERT_EQ(cv_open(db.c_str()), 0);
        // Caches of earlier tests in this process must not answer for this index.
        db::GENERATION.fetch_add(1);
        db::AI_GENERATION.fetch_add(1);
    }
    void sql(const std::string& s) { tu::sql(db, s); }
    static std::string quote(const std::string& s) { return tu::sql_quote(s); }
    // A file row: `size` on disk and as length, modified (and last used) `idle_days` ago.
    void file(int64_t id, const std::string& p, const std::string& kind, int64_t size,
              double idle_days = 400) {
        // Whole seconds with ".0" appended, so that SQLite reads the literal as a REAL. The
        // modified and last-used times get the same text.
        const std::string t = std::to_string(static_cast<int64_t>(db::now() - idle_days * DAY)) + ".0";
        // The name is what follows the last slash; for a path without one, rfind gives npos, and
        // npos + 1 wraps to 0, which takes the whole path.
        sql("INSERT INTO files(id, path, name, kind, size, logical, modified, last_used) VALUES(" +
            std::to_string(id) + ", " + quote(p) + ", " + quote(p.substr(p.rfind('/') + 1)) + ", " +
            quote(kind) + ", " + std::to_string(size) + ", " + std::to_string(size) + ", " + t + ", " + t +
            ")");
    }
    // One value of a single-row, single-column statement, as text ("NULL" for NULL).
    std::string value(const std::string& statement) {
        // A connection of its own, opened and closed within the call; the timeout lets it wait up
        // to ten seconds for a lock held elsewhere.
        sqlite3* c = nullptr;
        EXPECT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
        sqlite3_busy_timeout(c, 10000);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(c, statement.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
        // Stays when the statement yields nothing, so a missing row reads differently from a NULL
        // or an empty text in a failed comparison.
        std::string out = "no row";
        if (sqlite3_step(st) == SQLITE_ROW) {
            // Null for a NULL column, from which no std::string may be built; the type test on the
            // next line keeps that branch away from it.
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL"
                                                            : std::string(reinterpret_cast<const char*>(t));
        }
        sqlite3_finalize(st);
        sqlite3_close(c);
        return out;
    }
    // Keeps the order of the reply, so comparing with a vector checks the sorting as well as the
    // contents.
    static std::vector<std::string> paths(const json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["path"]);
        return out;
    }
    // The default is an empty object and not a null value, so the request has the same shape with
    // and without arguments. The operation's name is added to a copy.
    json pending(const json& args = json::object()) {
        json req = args;
        req["op"] = "ilvo_pending";
        return ok(tu::query(req));
    }
    // With `read` true the list also holds files that were analysed without the read mark; with
    // false, a current analysis of either sort is enough to leave a file out.
    json vision_pending(bool read) { return ok(tu::query({{"op", "vision_pending"}, {"read", read}})); }
    // The key vision_pending hands out for `p`, or "" when it does not list it.
    std::string vision_key(const std::string& p) {
        // Taken from the reply and not put together here, so the tests do not depend on how the
        // key is built.
        for (const auto& r : vision_pending(false))
            if (r["path"] == p) return r["key"];
        return "";
    }

    // Declared before `home`, whose initialiser asks it for a path: members are initialised in the
    // order of their declaration.
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string db;
};

}  // namespace

TEST_F(Analysis, IlvoPendingHoldsPicturesBackUntilTheirNotesExist) {
    // The three sizes fall from 3,000,000 to 2,000,000, so the expected lists below are in order
    // of size, largest first.
    file(1, "/data/photo.jpg", "image", 3000000);
    // Lower-case "library" is not the app-data folder: photo analysis must cover it, or the
    // picture would wait for notes for ever.
    file(2, "/data/library/pic.png", "image", 2500000);
    file(3, "/data/report.log", "log", 2000000);
    // The log is the smallest of the three and still the only one listed: it needs no photo notes,
    // while both pictures lack theirs.
    EXPECT_EQ(paths(pending()), std::vector<std::string>{"/data/report.log"});

    // Goes the way the application would: take the key that the photo list hands out, then store
    // notes under that same key.
    for (const std::string p : {"/data/photo.jpg", "/data/library/pic.png"}) {
        const std::string key = vision_key(p);
        ASSERT_FALSE(key.empty()) << p << " is not offered to photo analysis";
        json set =
            ok(tu::query({{"op", "vision_set"},
                          {"items", {{{"path", p}, {"key", key}, {"faces", 1}, {"labels", {"beach"}}}}}}));
        EXPECT_EQ(set["stored"], 1);
    }
    // The notes had one face and the label "beach", which is where "f1" and "lbeach" in the key
    // come from; other notes would give another key.
    json after = pending();
    EXPECT_EQ(paths(after),
              (std::vector<std::string>{"/data/photo.jpg", "/data/library/pic.png", "/data/report.log"}));
    // The key names the notes the answer will be given under, and the text describes the file.
    EXPECT_NE(after[0]["key"].get<std::string>().find("|f1:u0:t:lbeach"), std::string::npos) << after[0];
    EXPECT_NE(after[0]["text"].get<std::string>().find("photo.jpg"), std::string::npos) << after[0];

    // Narrowed to pictures, the list drops the log and keeps its order.
    EXPECT_EQ(paths(pending({{"images", true}})),
              (std::vector<std::string>{"/data/photo.jpg", "/data/library/pic.png"}));
    // A limit of 0 gives an empty list and not the default number of rows; the negative one below
    // gives all three.
    EXPECT_EQ(pending({{"limit", 0}}), json::array());
    EXPECT_EQ(pending({{"limit", 1}}).size(), 1u);
    EXPECT_EQ(pending({{"limit", -1}}).size(), 3u);
}

TEST_F(Analysis, IlvoPendingSkipsProtectedAndAnsweredAndKeepsListOrderForEqualSizes) {
    // By size this would head the list, so its absence comes from the protection and not from the
    // order.
    file(1, "/usr/lib/big.log", "log", 9000000);  // a system location: protected
    file(2, "/data/a.log", "log", 2000000);
    file(3, "/data/b.log", "log", 2000000);
    // Inserted last but the largest, so it must move to the front, while the two files of
    // 2,000,000 bytes stay in the order a, b.
    file(4, "/data/c.log", "log", 4000000);
    json rows = pending();
    ASSERT_EQ(paths(rows), (std::vector<std::string>{"/data/c.log", "/data/a.log", "/data/b.log"}));

    json answers = {{"p_keep", 0.1}, {"p_review", 0.2}, {"p_trash", 0.7}, {"memory", 0.0}};
    // Answered under the key from the list; the check on the table below shows that this text is
    // stored unchanged.
    json set = ok(
        tu::query({{"op", "ilvo_set"},
                   {"items", {{{"path", "/data/c.log"}, {"key", rows[0]["key"]}, {"answers", answers}}}}}));
    EXPECT_EQ(set["stored"], 1);
    EXPECT_EQ(value("SELECT cache_key FROM ilvo WHERE path = '/data/c.log'"), rows[0]["key"]);
    // The answered file drops out, and the two that tied keep their order.
    EXPECT_EQ(paths(pending()), (std::vector<std::string>{"/data/a.log", "/data/b.log"}));

    EXPECT_EQ(ok(tu::query({{"op", "ilvo_clear"}})), json({{"ok", true}}));
    EXPECT_EQ(value("SELECT count(*) FROM ilvo"), "0");
    // With the answers gone the three files are offered again; the system file is still left out.
    EXPECT_EQ(pending().size(), 3u);
}

// Each case sits at an edge of what photo analysis covers. The length limit is inclusive: 51,199
// bytes are too few and 51,200 are enough. Pictures and videos count, audio does not. A folder
// named exactly "Library" and the inside of an ".app" bundle are left out, but "library" and
// "LIBRARY" are covered.
TEST_F(Analysis, VisionPendingScope) {
    struct Case {
        const char* path;
        const char* kind;
        int64_t logical;
        bool offered;
    } cases[] = {
        {"/p/small.jpg", "image", 51199, false},      {"/p/edge.jpg", "image", 51200, true},
        {"/p/clip.mov", "video", 51200, true},        {"/p/song.mp3", "audio", 900000, false},
        {"/u/Library/x.jpg", "image", 900000, false}, {"/Apps/Foo.app/y.jpg", "image", 900000, false},
        {"/u/library/z.jpg", "image", 900000, true},  {"/u/LIBRARY/w.jpg", "image", 900000, true},
    };
    int64_t id = 0, offered = 0;
    for (const Case& k : cases) {
        file(++id, k.path, k.kind, k.logical);
        // A bool adds 0 or 1, so this ends at 4: edge.jpg, clip.mov and the pictures under
        // "library" and "LIBRARY".
        offered += k.offered;
    }
    // A set, because only membership matters here; the order is checked in the next test.
    std::set<std::string> got;
    for (const auto& r : vision_pending(false)) got.insert(r["path"].get<std::string>());
    for (const Case& k : cases) EXPECT_EQ(got.count(k.path), k.offered ? 1u : 0u) << k.path;
    // The total in the statistics must follow the same scope as the list, or the two would
    // disagree about how much work there is.
    EXPECT_EQ(ok(tu::query({{"op", "vision_stats"}}))["total"], offered);
    // Two of the four that would be offered.
    EXPECT_EQ(ok(tu::query({{"op", "vision_pending"}, {"limit", 2}})).size(), 2u);
}

TEST_F(Analysis, VisionRowsFollowTheFileVersionAndTheReadMark) {
    // Thirty days old against one day, although the older file has the lower id, so the order
    // below can come only from the dates.
    file(1, "/p/old.jpg", "image", 100000, 30);
    file(2, "/p/new.jpg", "image", 100000, 1);
    json first = vision_pending(false);
    ASSERT_EQ(paths(first), (std::vector<std::string>{"/p/new.jpg", "/p/old.jpg"}));  // newest first
    EXPECT_EQ(first[0]["kind"], "image");

    // Index 1 is old.jpg, because the newer file comes first.
    const std::string key = first[1]["key"];
    // Some values have the wrong type on purpose: a fraction for the faces and a number among the
    // labels. The stored row shows 0 faces and the labels "a,b", so the bad values are passed over
    // without losing the rest of the item. No embedding is sent, and its stored length is 0.
    json item = {{"path", "/p/old.jpg"},    {"key", key},   {"faces", 2.5},    {"utility", true},
                 {"labels", {"a", 7, "b"}}, {"read", true}, {"tag", "receipt"}};
    ok(tu::query({{"op", "vision_set"}, {"items", {item}}}));
    EXPECT_EQ(
        value("SELECT labels || '|' || faces || '|' || utility || '|' || tag || '|' || length(embedding) "
              "FROM vision"),
        "a,b|0|1|receipt|0");
    // Analysed with the read mark, old.jpg is finished for this list too.
    EXPECT_EQ(paths(vision_pending(true)), std::vector<std::string>{"/p/new.jpg"});
    // The total counts both pictures, the other members only the stored row; withFaces is 0
    // because 2.5 was stored as 0.
    json stats = ok(tu::query({{"op", "vision_stats"}}));
    EXPECT_EQ(stats, json({{"analyzed", 1}, {"read", 1}, {"total", 2}, {"utility", 1}, {"withFaces", 0}}));

    // Analysed again without the read mark: back in the list that asks for it.
    item["read"] = false;
    // A whole number this time, so it is stored as given and withFaces becomes 1 below.
    item["faces"] = 3;
    item["utility"] = false;
    ok(tu::query({{"op", "vision_set"}, {"items", {item}}}));
    // The same row counts as finished for one list and not for the other, since only the read mark
    // is missing.
    EXPECT_EQ(paths(vision_pending(false)), std::vector<std::string>{"/p/new.jpg"});
    EXPECT_EQ(paths(vision_pending(true)), (std::vector<std::string>{"/p/new.jpg", "/p/old.jpg"}));
    EXPECT_EQ(ok(tu::query({{"op", "vision_stats"}}))["withFaces"], 1);

    // A changed file is offered again and no longer counts as analysed.
    sql("UPDATE files SET modified = modified + 5 WHERE id = 1");
    // Five seconds change the file's version but leave it far older than new.jpg, so the order
    // stays as it was.
    EXPECT_EQ(paths(vision_pending(false)), (std::vector<std::string>{"/p/new.jpg", "/p/old.jpg"}));
    // The row was stored for the earlier version, so it no longer counts.
    EXPECT_EQ(ok(tu::query({{"op", "vision_stats"}}))["analyzed"], 0);
}

// "vision_set" and "ilvo_set" with items that were not objects wrote one row under the empty
// path and counted every such item as stored.
TEST_F(Analysis, ResultSetsSkipItemsThatAreNotObjects) {
    file(1, "/p/a.jpg", "image", 100000);
    // Serves both operations: the faces are for the photo notes, the answers for the decision
    // model.
    const json a = {{"path", "/p/a.jpg"}, {"key", "k"}, {"faces", 1}, {"answers", {{"p_keep", 1.0}}}};
    // `stored` is the number of objects in the list. In the last case the good item stands between
    // two bad ones, so skipping must neither stop the loop nor drop what follows.
    struct Case {
        json items;
        int64_t stored;
    } cases[] = {
        {json::array({1, 2, 3}), 0},
        {json::array({"x", nullptr, json::array({1}), true}), 0},
        {json::array({1, a, "/p/a.jpg"}), 1},
    };
    for (const char* table : {"vision", "ilvo"})
        for (const Case& k : cases) {
            const std::string op = std::string(table) + "_set";
            // Emptied before each case, so that the row count below belongs to this case alone.
            sql(std::string("DELETE FROM ") + table);
            EXPECT_EQ(ok(tu::query({{"op", op}, {"items", k.items}}))["stored"], k.stored) << op << k.items;
            EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + table), std::to_string(k.stored))
                << op << k.items;
            // Asked separately from the total, to name the row that an item without a path would
            // leave.
            EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + table + " WHERE path = ''"), "0")
                << op << k.items;
        }
}

TEST_F(Analysis, MediaCacheMergesWithinOneFileVersion) {
    file(1, "/p/a.jpg", "image", 100000);
    file(2, "/p/b.jpg", "image", 100000);
    // Each call of `set` sends one item, so the merging seen below happens between requests.
    auto set = [](const json& item) { return ok(tu::query({{"op", "media_cache_set"}, {"items", {item}}})); };
    auto get = [](const json& list) { return ok(tu::query({{"op", "media_cache_get"}, {"paths", list}})); };

    // Negative, because the column holds a signed number. The key sent along is not used: the
    // stored one is built from the file's row, as checked below.
    EXPECT_EQ(set({{"path", "/p/a.jpg"}, {"dhash", -42}, {"key", "ignored"}}), json({{"stored", 1}}));
    set({{"path", "/p/a.jpg"}, {"meta", "{\"w\":1}"}});
    // The second write named only `meta`, and the dhash of the first is still there: members that
    // are not sent keep their value while the file stays the same.
    EXPECT_EQ(get({"/p/a.jpg"}),
              json::parse(R"([{"dhash":-42,"fprint":null,"meta":"{\"w\":1}","path":"/p/a.jpg"}])"));
    // Length and modification time joined by a colon, so a change to either makes the cached
    // values out of date.
    EXPECT_EQ(value("SELECT cache_key FROM media_cache"),
              value("SELECT logical || ':' || coalesce(modified, 0.0) FROM files WHERE id = 1"));

    // Only the second path has a current row; a number in the list is skipped.
    EXPECT_EQ(paths(get({"/p/b.jpg", 5, "/p/a.jpg"})), std::vector<std::string>{"/p/a.jpg"});

    // After the file changed its old values are not current, and a new write starts over.
    sql("UPDATE files SET modified = modified + 1 WHERE id = 1");
    // The file's time moved by one second, so the stored key no longer matches and the path is
    // left out of the reply.
    EXPECT_EQ(get({"/p/a.jpg"}), json::array());
    set({{"path", "/p/a.jpg"}, {"meta", "m2"}, {"dhash", "12"}});
    // A null dhash shows two things: the old -42 was not carried over to the new version, and the
    // text "12" was not taken for a number.
    EXPECT_EQ(get({"/p/a.jpg"}),
              json::parse(R"([{"dhash":null,"fprint":null,"meta":"m2","path":"/p/a.jpg"}])"));

    // A dhash beyond the signed range stores NULL; an unindexed path stores nothing but counts.
    set({{"path", "/p/b.jpg"}, {"dhash", 18446744073709551615ull}, {"fprint", "fp"}});
    // 18446744073709551615 is 2^64 - 1, while a signed 64-bit column ends at 2^63 - 1. Only that
    // member becomes NULL; the fprint beside it is stored.
    EXPECT_EQ(value("SELECT coalesce(dhash, 'NULL') || fprint FROM media_cache WHERE path = '/p/b.jpg'"),
              "NULLfp");
    EXPECT_EQ(set({{"path", "/p/gone.jpg"}, {"dhash", 1}}), json({{"stored", 1}}));
    // The rows of a.jpg and b.jpg; the path that is not in the index added none.
    EXPECT_EQ(value("SELECT count(*) FROM media_cache"), "2");
}

TEST_F(Analysis, CacheStatsCountRowsBytesAndVanishedPaths) {
    json zero = {{"bytes", 0}, {"rows", 0}, {"stale", 0}};
    // The five caches are named even when they are empty, so a reader of the reply need not test
    // for a missing member.
    EXPECT_EQ(ok(tu::query({{"op", "cache_stats"}})),
              json({{"embed", zero}, {"hash", zero}, {"ilvo", zero}, {"media", zero}, {"vision", zero}}));

    // The only file in the index, so each cache row for /k/gone counts as stale.
    file(1, "/k/a", "log", 10);
    sql("INSERT INTO ilvo(path, raw) VALUES('/k/a', '{}'), ('/k/gone', '1234');"
        "INSERT INTO vision(path, labels, tag) VALUES('/k/a', 'x,y', 'tg');"
        "INSERT INTO media_cache(path, fprint) VALUES('/k/gone', 'abc');"
        "INSERT INTO hash_cache(path, hash, head) VALUES('/k/a', 'h', X'0102');"
        "INSERT INTO embed(path, cache_key, vec) VALUES('/k/gone', 'kk', X'00000000')");
    json stats = ok(tu::query({{"op", "cache_stats"}}));
    // Bytes are the lengths of the stored values plus those of the paths: '{}' and '1234' give 2 +
    // 4, "/k/a" and "/k/gone" 4 + 7, together 17.
    EXPECT_EQ(stats["ilvo"], json({{"bytes", 2 + 4 + 4 + 7}, {"rows", 2}, {"stale", 1}}));
    // The path has 4 bytes, the labels 'x,y' 3 and the tag 2.
    EXPECT_EQ(stats["vision"], json({{"bytes", 4 + 3 + 2}, {"rows", 1}, {"stale", 0}}));
    EXPECT_EQ(stats["media"], json({{"bytes", 3 + 7}, {"rows", 1}, {"stale", 1}}));
    // One character of hash, the two bytes of the head blob and four of the path.
    EXPECT_EQ(stats["hash"], json({{"bytes", 1 + 2 + 4}, {"rows", 1}, {"stale", 0}}));
    // The vector blob has 4 bytes, the key 'kk' 2 and the path 7, which gives 13.
    EXPECT_EQ(stats["embed"], json({{"bytes", 4 + 2 + 7}, {"rows", 1}, {"stale", 1}}));
}

TEST_F(Analysis, CachePurgeDeletesWhatItNames) {
    // The order of these tables is also that of the numbers in `left` below.
    const char* tables[] = {"ilvo", "vision", "media_cache", "hash_cache", "embed"};
    file(1, "/k/live", "log", 10);
    auto fill = [&] {
        // Three rows for each table, of which two are for paths that the index does not hold. This
        // gives the numbers below: 5 tables by 2 rows make 10 stale ones, and 5 by 3 make 15 in
        // all.
        for (const char* t : tables) {
            sql(std::string("DELETE FROM ") + t);
            sql(std::string("INSERT INTO ") + t + "(path) VALUES('/k/live'), ('/k/gone1'), ('/k/gone2')");
        }
    };
    auto counts = [&] {
        std::vector<int> out;
        for (const char* t : tables)
            out.push_back(std::stoi(value(std::string("SELECT count(*) FROM ") + t)));
        return out;
    };
    // Without "what" only stale rows go, as with "stale". A cache's name empties that cache, live
    // row included. The media cache is called "media" here, so its table name removes nothing, and
    // neither does "ALL", because names are matched exactly; such a request still answers with a
    // count of 0.
    struct Case {
        const char* what;  // nullptr: no "what" member
        int removed;
        std::vector<int> left;
    } cases[] = {
        {nullptr, 10, {1, 1, 1, 1, 1}}, {"stale", 10, {1, 1, 1, 1, 1}}, {"ilvo", 3, {0, 3, 3, 3, 3}},
        {"vision", 3, {3, 0, 3, 3, 3}}, {"media", 3, {3, 3, 0, 3, 3}},  {"hash", 3, {3, 3, 3, 0, 3}},
        {"embed", 3, {3, 3, 3, 3, 0}},  {"all", 15, {0, 0, 0, 0, 0}},   {"media_cache", 0, {3, 3, 3, 3, 3}},
        {"ALL", 0, {3, 3, 3, 3, 3}},
    };
    for (const Case& k : cases) {
        // Filled again for each case, since the one before may have emptied the tables.
        fill();
        json req = {{"op", "cache_purge"}};
        if (k.what) req["what"] = k.what;
        EXPECT_EQ(ok(tu::query(req)), json({{"removed", k.removed}})) << (k.what ? k.what : "(none)");
        // Checked beside the reply, so that a right count with rows gone from the wrong table
        // fails too.
        EXPECT_EQ(counts(), k.left) << (k.what ? k.what : "(none)");
    }
}

TEST_F(Analysis, BatchWritesStoreAllOrNothing) {
    file(1, "/p/a.jpg", "image", 100000);
    file(2, "/p/bad.jpg", "image", 100000);
    // The triggers make SQLite refuse one path in the middle of a batch, which a valid request
    // could not bring about by itself.
    sql("CREATE TRIGGER no_bad_v BEFORE INSERT ON vision WHEN NEW.path = '/p/bad.jpg' BEGIN SELECT "
        "RAISE(ABORT, "
        "'refused'); END;"
        "CREATE TRIGGER no_bad_m BEFORE INSERT ON media_cache WHEN NEW.path = '/p/bad.jpg' BEGIN SELECT "
        "RAISE(ABORT, "
        "'refused'); END;");
    // The good item comes first, so its row has been written by the time the second is refused.
    // The same list serves both operations.
    const json items = {{{"path", "/p/a.jpg"}, {"key", "k"}, {"dhash", 1}},
                        {{"path", "/p/bad.jpg"}, {"key", "k"}}};
    // The trigger's own message reaches the reply unchanged.
    for (const char* op : {"vision_set", "media_cache_set"})
        EXPECT_EQ(tu::query({{"op", op}, {"items", items}}), json({{"error", "refused"}})) << op;
    // Zero in both tables means that the row of a.jpg was rolled back with the failed one.
    EXPECT_EQ(value("SELECT (SELECT count(*) FROM vision) + (SELECT count(*) FROM media_cache)"), "0");
}

// With the database in WAL mode, VACUUM alone writes the compacted copy into the log, so the
// file kept its size until some later checkpoint although the purge had asked to compact it.
TEST_F(Analysis, CachePurgeWithVacuumShrinksTheFile) {
    // 4000 rows with a blob of 4096 bytes each make over 16 MB, so the file's size is almost
    // wholly these rows and their removal is easy to tell from small changes.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO hash_cache(path, hash, head) SELECT '/gone/' || i, hex(randomblob(64)), "
        "randomblob(4096) FROM n");
    ok(tu::query({{"op", "cache_purge"}, {"what", "none"}}));  // checkpoints nothing, deletes nothing
    const auto before = std::filesystem::file_size(db);
    // None of the 4000 paths is in the index, but "hash" would remove them in any case, as it
    // empties the whole cache.
    EXPECT_EQ(ok(tu::query({{"op", "cache_purge"}, {"what", "hash"}, {"vacuum", true}})),
              json({{"removed", 4000}}));
    // Measures the database file without its log, so a compacted copy that had only reached the
    // log would not pass.
    EXPECT_LT(std::filesystem::file_size(db), before / 4);
}

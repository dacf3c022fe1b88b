// The C interface: request parsing, routing, the reply envelope and opening indexes.
#include <cmath>
#include <limits>

#include "corvane.h"
#include "db/generation.h"
#include "ffi/slots.h"
#include "query/query.h"
#include "test_util.h"

using nlohmann::json;
using testutil::query_text;

namespace {

// Every test starts from an index file of its own in a new temporary folder. The open connections
// belong to the process, not to the fixture: nothing here closes them, and the next SetUp's
// cv_open puts its own index in their place.
class Ffi : public ::testing::Test {
  protected:
    // The path is kept because tests also use it after the open: to write rows into the file
    // directly, and to compare with ffi::db_path().
    void SetUp() override {
        path = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(path.c_str()), 0);
    }
    testutil::TempDir dir;
    std::string path;
};

// Gives the reply as raw text rather than parsed JSON, so that a test compares the envelope byte
// for byte, spacing and key order included.
std::string reply(const std::string& request) {
    std::string raw;
    query_text(request, &raw);
    return raw;
}

// Arrays inside one another, `depth` levels deep and valid JSON from 1 up: nested(2) is "[[]]".
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

// Empty text, truncated JSON, anything after a complete value, invalid UTF-8 and too deep nesting
// share one answer, so a caller can't tell them apart. Of the UTF-8 cases, \xff can't occur in
// UTF-8 at all, and \xc3 opens a two-byte character that the closing quote cuts short. The last
// two entries are both 128 levels deep, one more than is accepted.
TEST_F(Ffi, MalformedRequestsAreBadJson) {
    const std::string bad[] = {"",
                               "nonsense",
                               "{",
                               R"({"op":"scans"} x)",
                               R"({"op":"scans"}{})",
                               "\"\xff\"",
                               "{\"op\":\"sc\xc3\"}",
                               nested(128),
                               "[" + nested(127) + "]"};
    for (const auto& b : bad) EXPECT_EQ(reply(b), R"({"error":"bad request json"})") << b;
    // A null request gets a reply too, not a null pointer. An error reply is released with cv_free
    // like any other.
    char* r = cv_query(nullptr);
    EXPECT_STREQ(r, R"({"error":"bad request json"})");
    cv_free(r);
}

TEST_F(Ffi, NestingUpTo127LevelsIsAccepted) {
    // The error names an empty op instead of "bad request json", which shows that the text got
    // through the parser: an array has no "op" to read.
    EXPECT_EQ(reply(nested(127)), R"({"error":"unknown op: "})");
    // Brackets inside strings do not count as nesting.
    EXPECT_EQ(reply(R"({"op":"scans","x":")" + nested(200) + R"("})"), R"({"ok":[]})");
    // An object at depth 1 holding 126 more levels is still within the limit.
    EXPECT_EQ(reply(R"({"op":"scans","x":)" + nested(126) + "}"), R"({"ok":[]})");
    // The object itself is a level, so 1 + 127 = 128 is refused where 1 + 126 = 127 passed just
    // above.
    EXPECT_EQ(reply(R"({"op":"scans","x":)" + nested(127) + "}"), R"({"error":"bad request json"})");
    EXPECT_EQ(reply(" \n{\"op\":\"scans\"}\t "), R"({"ok":[]})");
}

// A request that is valid JSON but holds no usable name is not malformed: objects without "op", an
// "op" that is not text, and values that are not objects all end in routing, with "" as the name.
TEST_F(Ffi, RequestsWithoutATextOpAreTheEmptyName) {
    for (const char* req : {"{}", R"({"op":5})", "[1,2]", R"({"op":null})", "7", R"({"op":""})"})
        EXPECT_EQ(reply(req), R"({"error":"unknown op: "})") << req;
    // Names are matched with their case, and the reply repeats the name as it was sent, at its
    // full length.
    EXPECT_EQ(reply(R"({"op":"Overview"})"), R"({"error":"unknown op: Overview"})");
    EXPECT_EQ(reply(R"({"op":"SCANS"})"), R"({"error":"unknown op: SCANS"})");
    EXPECT_EQ(reply(R"({"op":"no such thing at all, long"})"),
              R"({"error":"unknown op: no such thing at all, long"})");
}

// Holds the read or write answer expected for each operation name: 1 for a read, 0 for one that
// writes. An operation that changes sides has to be changed here too.
TEST_F(Ffi, OpIsReadForEveryName) {
    const std::vector<std::pair<const char*, int>> table = {{"progress", 1},
                                                            {"overview", 1},
                                                            {"roots", 1},
                                                            {"folder", 1},
                                                            {"grew", 1},
                                                            {"scans", 1},
                                                            {"files", 1},
                                                            {"memories", 1},
                                                            {"export", 1},
                                                            {"dups", 1},
                                                            {"candidates", 1},
                                                            {"piles", 1},
                                                            {"set_keeper", 0},
                                                            {"last_copies", 1},
                                                            {"forget_root", 0},
                                                            {"trash_batches", 1},
                                                            {"trash_items", 1},
                                                            {"edit_batches", 1},
                                                            {"edit_items", 1},
                                                            {"savings_summary", 1},
                                                            {"reindex", 0},
                                                            {"trash_record", 0},
                                                            {"trash_restored", 0},
                                                            {"edit_record", 0},
                                                            {"edit_undone", 0},
                                                            {"rules", 1},
                                                            {"rule_test", 1},
                                                            {"skipped", 1},
                                                            {"rule_add", 0},
                                                            {"rule_delete", 0},
                                                            {"rule_test_many", 1},
                                                            {"rule_vec_pending", 1},
                                                            {"rule_preview", 1},
                                                            {"recovery", 1},
                                                            {"rule_vec_set", 0},
                                                            {"ilvo_pending", 1},
                                                            {"vision_pending", 1},
                                                            {"vision_stats", 1},
                                                            {"media_cache_get", 1},
                                                            {"cache_stats", 1},
                                                            {"ilvo_set", 0},
                                                            {"ilvo_clear", 0},
                                                            {"vision_set", 0},
                                                            {"media_cache_set", 0},
                                                            {"cache_purge", 0},
                                                            {"embed_pending", 1},
                                                            {"embed_search", 1},
                                                            {"embed_stats", 1},
                                                            {"embed_scope_get", 1},
                                                            {"embed_scope_groups", 1},
                                                            {"clusters", 1},
                                                            {"embed_set", 0},
                                                            {"embed_drop", 0},
                                                            {"embed_config", 0},
                                                            {"embed_scope", 0}};
    // Together with the sum below, this notices a row added to or lost from the table itself,
    // which the loop alone would pass over.
    ASSERT_EQ(table.size(), 55u);
    int reads = 0;
    for (auto [name, want] : table) {
        EXPECT_EQ(cv_op_is_read(name), want) << name;
        // Adds up the expected column, not the answers; the line above has already compared the
        // two.
        reads += want;
    }
    EXPECT_EQ(reads, 36);  // the 34 of the read table, "progress" and "recovery"
    // 0 also stands for a name that is not known, so it does not prove that an operation writes. A
    // name must match whole and in its case: "roots" followed by one stray byte is no longer
    // "roots".
    EXPECT_EQ(cv_op_is_read(nullptr), 0);
    EXPECT_EQ(cv_op_is_read(""), 0);
    EXPECT_EQ(cv_op_is_read("Roots"), 0);
    EXPECT_EQ(cv_op_is_read("roots\xff"), 0);
}

// -1 is for an argument that can't serve as a path (null, or not UTF-8), -2 for a path that could
// not be opened as an index. After all four failures the earlier index must still answer, and
// db_path() must still name it.
TEST_F(Ffi, FailedOpenKeepsTheEarlierIndex) {
    // This row exists in the first index only, so finding it at the end shows which file answers.
    testutil::sql(path, "INSERT INTO scans(root, state) VALUES('/kept', 'done')");
    EXPECT_EQ(cv_open(nullptr), -1);
    EXPECT_EQ(cv_open("/x/\xff.sqlite"), -1);
    EXPECT_EQ(cv_open(dir.file("no/such/folder/index.sqlite").c_str()), -2);
    // The file exists and can be read, but 8192 bytes of 'j' have no SQLite header, so the open
    // fails on the content and not on the path.
    testutil::write_file(dir.path() / "junk.sqlite", 8192, 'j');
    EXPECT_EQ(cv_open(dir.file("junk.sqlite").c_str()), -2);
    auto scans = testutil::ok(testutil::query({{"op", "scans"}}));
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]["root"], "/kept");
    EXPECT_EQ(ffi::db_path(), path);
}

TEST_F(Ffi, ReadsFallBackToTheWriteConnection) {
    testutil::sql(path, "INSERT INTO scans(root, state) VALUES('/r', 'done')");
    {
        // The slot's mutex guards its connection, so it is held while the connection is dropped.
        // The inner block releases it before the query below, which may need the same slot.
        std::lock_guard lock(ffi::read_db().mutex);
        ffi::read_db().conn.reset();
    }
    auto scans = testutil::ok(testutil::query({{"op", "scans"}}));
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]["root"], "/r");
}

TEST_F(Ffi, ReopeningReplacesBothConnections) {
    testutil::TempDir other;
    std::string second = other.file("second.sqlite");
    ASSERT_EQ(cv_open(second.c_str()), 0);
    // The first index has no scans, so a connection left on it would answer with an empty list and
    // fail the size check.
    testutil::sql(second, "INSERT INTO scans(root, state) VALUES('/second', 'done')");
    auto scans = testutil::ok(testutil::query({{"op", "scans"}}));
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]["root"], "/second");
    EXPECT_EQ(ffi::db_path(), second);
}

// Byte order puts capitals before "_", and "_" before small letters: B (0x42), _ (0x5f), a (0x61),
// b (0x62), then é (0xc3 0xa9). JSON has no form for NaN or the infinities, so they become null,
// here inside an object and an array as well. UTF-8 text goes out unescaped, while the newline,
// quote and backslash are escaped.
TEST(Out, KeysInByteOrderAndNonFiniteAsNullAtEveryLevel) {
    const double inf = std::numeric_limits<double>::infinity();
    json v = {{"b", 1},
              {"a", {{"d", std::nan("")}, {"c", json::array({inf, -inf, 1.5, json{{"z", 0}, {"Y", 0}}})}}},
              {"_", "\xc3\xa9\n\"\\"},
              {"B", 0.1},
              {"\xc3\xa9", 3}};
    char* text = ffi::out(v);
    EXPECT_STREQ(text,
                 "{\"B\":0.1,\"_\":\"\xc3\xa9\\n\\\"\\\\\",\"a\":{\"c\":[null,null,1.5,{\"Y\":0,\"z\":0}],"
                 "\"d\":null},\"b\":1,\"\xc3\xa9\":3}");
    cv_free(text);
}

// n() cuts toward zero, so 10.9 gives 10 and -0.5 gives 0. Numbers outside int64_t stop at its
// limits: 18446744073709551615 and 1e300 both give the maximum, -1e30 the minimum. Text, null and
// booleans give no value, so "10" is not read as 10, nor true as 1.
TEST(Args, NumbersAreTruncatedAndClampedOtherTypesIgnored) {
    json req = {{"a", 10.9},  {"b", -0.5}, {"c", "10"}, {"d", nullptr}, {"e", 18446744073709551615ULL},
                {"f", -1e30}, {"g", 42},   {"h", true}, {"i", 1e300}};
    EXPECT_EQ(query::n(req, "a"), 10);
    EXPECT_EQ(query::n(req, "b"), 0);
    EXPECT_EQ(query::n(req, "c"), std::nullopt);
    EXPECT_EQ(query::n(req, "d"), std::nullopt);
    EXPECT_EQ(query::n(req, "e"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(query::n(req, "f"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(query::n(req, "g"), 42);
    EXPECT_EQ(query::n(req, "h"), std::nullopt);
    EXPECT_EQ(query::n(req, "i"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(query::n(req, "missing"), std::nullopt);

    // s() treats empty text as absent and does not turn a number into text.
    json t = {{"a", "x"}, {"b", ""}, {"c", 5}};
    EXPECT_EQ(query::s(t, "a"), "x");
    EXPECT_EQ(query::s(t, "b"), std::nullopt);
    EXPECT_EQ(query::s(t, "c"), std::nullopt);
}

// The same rule seen through an operation: empty, missing and non-text paths can't be told apart
// in the reply.
TEST_F(Ffi, EmptyTextArgumentCountsAsMissing) {
    EXPECT_EQ(reply(R"({"op":"folder","path":""})"), R"({"error":"path required"})");
    EXPECT_EQ(reply(R"({"op":"folder"})"), R"({"error":"path required"})");
    EXPECT_EQ(reply(R"({"op":"folder","path":7})"), R"({"error":"path required"})");
}

TEST_F(Ffi, ReadOperationsAdvanceNoCounter) {
    // The counters are process-wide and earlier tests may have moved them, so they are compared
    // with their values at this point and not with zero.
    auto g = db::GENERATION.load(), a = db::AI_GENERATION.load();
    reply(R"({"op":"scans"})");
    // A read that fails for want of a path, and a name that is not known, must leave the counters
    // alone too.
    reply(R"({"op":"folder"})");
    reply(R"({"op":"nosuch"})");
    EXPECT_EQ(db::GENERATION.load(), g);
    EXPECT_EQ(db::AI_GENERATION.load(), a);
    // The word joins both counters, with GENERATION moved up 32 bits: 2 and an AI_GENERATION of 5
    // give 8589934592 ^ 5 = 8589934597. A change in either one therefore changes the word.
    EXPECT_EQ(db::generation_word(), a ^ (g << 32));
}

// Opening another index used to leave the change counters alone, so lists cached from the
// first index (the overview, candidates, clusters) answered for the second one.
TEST_F(Ffi, OpeningAnotherIndexDropsCachedLists) {
    testutil::sql(path, "INSERT INTO scans(root, state) VALUES('/first', 'done')");
    // Asking once before the switch matters: it gives the first index's overview the chance to be
    // cached.
    auto first = testutil::ok(testutil::query({{"op", "overview"}}));
    ASSERT_EQ(first["lastScan"]["root"], "/first");
    testutil::TempDir other;
    ASSERT_EQ(cv_open(other.file("second.sqlite").c_str()), 0);
    auto second = testutil::ok(testutil::query({{"op", "overview"}}));
    // The second index has no scans, so null is its own answer; "/first" here would be the list
    // cached from the other index.
    EXPECT_EQ(second["lastScan"], nullptr);
}

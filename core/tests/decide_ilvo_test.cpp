// Decision-model answers: cache keys and photo-note stamps, the blank test, the answer
// reader, and the rows decide::ilvo_set stores (the raw answer byte for byte).
#include "db/schema.h"
#include "db/sqlite.h"
#include "decide/ilvo.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

// The key is the size, a colon and the modification time, and the time goes through key_number.
// For a file that isn't covered by photo analysis neither kind nor path leaves a trace in it, so
// an empty kind gives the same form.
TEST(IlvoKey, BaseForms) {
    EXPECT_EQ(decide::key_number(1700000000.0), "1700000000");
    EXPECT_EQ(decide::key_number(1700000000.25), "1700000000.25");
    EXPECT_EQ(decide::key_number(0.1), "0.1");
    // Numbers are written out in plain decimals, never with an exponent, and with no trailing
    // ".0". Another spelling of the same time would be another key, and a stored answer would no
    // longer be found.
    EXPECT_EQ(decide::key_number(1e-7), "0.0000001");
    EXPECT_EQ(decide::key_number(1e21), "1000000000000000000000");
    EXPECT_EQ(decide::ilvo_cache_key(1234, 1700000000.0, "code", "/a/x", std::nullopt), "1234:1700000000");
    EXPECT_EQ(decide::ilvo_cache_key(1234, 1700000000.25, "code", "/a/x", std::nullopt),
              "1234:1700000000.25");
    EXPECT_EQ(decide::ilvo_cache_key(1234, 0, "", "/a/x", std::nullopt), "1234:0");
}

// A key is the base alone, the base with "|wait" while a covered photo or video has no notes yet,
// or the base with the stamp of its notes. The arrival of notes therefore changes the key.
TEST(IlvoKey, PhotoNotesPart) {
    // 40,000 bytes: photo analysis skips it, so the base alone.
    EXPECT_EQ(decide::ilvo_cache_key(40000, 5, "image", "/a/p.jpg", std::nullopt), "40000:5");
    EXPECT_EQ(decide::ilvo_cache_key(60000, 5, "image", "/a/p.jpg", std::nullopt), "60000:5|wait");
    // The labels are given as sky, beach and stamped as beach,sky: the stamp sorts them, so the
    // order they are listed in doesn't change the key.
    decide::Visual notes{.faces = 2, .tag = "beach", .labels = {"sky", "beach"}};
    EXPECT_EQ(decide::vision_stamp(notes), "f2:u0:tbeach:lbeach,sky");
    EXPECT_EQ(decide::ilvo_cache_key(60000, 5, "video", "/a/p.mov", notes),
              "60000:5|f2:u0:tbeach:lbeach,sky");
    // Notes that found nothing still leave the bare "t" and "l", so their stamp can't be mistaken
    // for an empty one or for "wait".
    EXPECT_EQ(decide::vision_stamp(decide::Visual{.utility = true}), "f0:u1:t:l");
    // Inside any Library folder or application bundle photos never wait for notes.
    EXPECT_EQ(
        decide::ilvo_cache_key(60000, 5, "image", "/Users/a/Library/Mobile Documents/p.jpg", std::nullopt),
        "60000:5");
    EXPECT_EQ(decide::ilvo_cache_key(60000, 5, "image", "/Applications/X.app/Contents/p.png", std::nullopt),
              "60000:5");
    EXPECT_FALSE(decide::vision_covers("Image", "/a/p.jpg", 60000));
    // The size bound is inclusive at 51200 bytes (50 * 1024), and the kind is compared with its
    // case: "Image" is not covered.
    EXPECT_TRUE(decide::vision_covers("image", "/a/p.jpg", 51200));
    EXPECT_FALSE(decide::vision_covers("image", "/a/p.jpg", 51199));
}

// A stored key belongs to the same version when it equals the base or when the base is followed
// directly by "|", whatever comes after the bar, even nothing. The notes part is left out of the
// comparison.
TEST(IlvoKey, SameFileVersion) {
    EXPECT_TRUE(decide::ilvo_same_file_version("1234:17", 1234, 17));
    EXPECT_TRUE(decide::ilvo_same_file_version("1234:17|wait", 1234, 17));
    EXPECT_TRUE(decide::ilvo_same_file_version("1234:17|", 1234, 17));
    // Merely beginning with the base is another version: 170 is not 17.
    EXPECT_FALSE(decide::ilvo_same_file_version("1234:170", 1234, 17));
    EXPECT_FALSE(decide::ilvo_same_file_version("1234:170|wait", 1234, 17));
    // A key shorter than the base, or an empty one, must be turned down as well, not read past its
    // end.
    EXPECT_FALSE(decide::ilvo_same_file_version("1234:1", 1234, 17));
    EXPECT_FALSE(decide::ilvo_same_file_version("", 1234, 17));
}

// An answer is blank when it is marked skipped, or when it has neither a probability above zero
// nor an importance score. Memory alone doesn't count, a probability that is text counts as none,
// and JSON that isn't an object is blank. Both shapes are read: the nested reply and the flat p_
// form that stored_answer writes.
TEST(IlvoAnswers, Blank) {
    struct {
        const char* answers;
        bool blank;
    } cases[] = {
        {R"({"skipped":true})", true},
        {R"({"skipped":false,"importance":{"score":2}})", false},
        {R"({"action":{"probabilities":{"keep":0,"review":0,"trash":0}},"memory":{"noul":0.9}})", true},
        {R"({"action":{"probabilities":{"keep":0,"review":"x"}}})", true},
        {R"({"action":{"probabilities":{"trash":0.1}}})", false},
        {R"({"importance":{"score":1.2}})", false},
        {R"({})", true},
        {R"([])", true},
        {R"(null)", true},
        {R"("text")", true},
        {R"({"p_keep":0,"p_review":0,"p_trash":0,"memory":0.5})", true},
        {R"({"p_keep":0.2})", false},
        {R"({"memory":0.0,"p_keep":0.0,"p_review":0.0,"p_trash":0.0})", true},
    };
    for (const auto& k : cases) EXPECT_EQ(decide::ilvo_blank(json::parse(k.answers)), k.blank) << k.answers;
}

// A missing value, or one of the wrong type, falls back without an error: probabilities and memory
// to 0, importance to 1, recreatable to 0.5. Integers are accepted, so keep 1 reads as 1.0.
TEST(IlvoAnswers, FromAnswersDefaults) {
    auto a =
        decide::ilvo_from_answers(json::parse(R"({"action":{"probabilities":{"keep":1,"trash":"no"}}})"));
    EXPECT_EQ(a.p_keep, 1.0);
    EXPECT_EQ(a.p_trash, 0.0);
    EXPECT_EQ(a.p_review, 0.0);
    EXPECT_EQ(a.importance, 1.0);
    EXPECT_EQ(a.recreatable, 0.5);
    EXPECT_EQ(a.memory, 0.0);
    auto b = decide::ilvo_from_answers(json::parse(R"({"importance":{"score":1.7},"recreatable":{"noul":0.25},
                                                       "memory":{"noul":0.75}})"));
    EXPECT_EQ(b.importance, 1.7);
    EXPECT_EQ(b.recreatable, 0.25);
    EXPECT_EQ(b.memory, 0.75);
}

// The text holds memory and the three probabilities only, with keys in alphabetical order and
// whole numbers written as 1.0. Stored rows are compared as text, so any change of format shows up
// here.
TEST(IlvoAnswers, StoredAnswerText) {
    decide::Ilvo a;
    a.p_keep = 0.1;
    a.p_review = 0.2;
    a.p_trash = 0.7;
    a.memory = 1;
    EXPECT_EQ(decide::stored_answer(a), R"({"memory":1.0,"p_keep":0.1,"p_review":0.2,"p_trash":0.7})");
    a.p_trash = 1.0 / 3;
    // JSON has no NaN, so it is written as null; a third is written with just the digits needed to
    // read the same double back.
    a.memory = std::nan("");
    EXPECT_EQ(decide::stored_answer(a),
              R"({"memory":null,"p_keep":0.1,"p_review":0.2,"p_trash":0.3333333333333333})");
}

// The result counts items, not rows: five go in and four rows remain, since two share the path
// "/a". The item without a path, whose key is a number, ends up under an empty path and an empty
// key.
TEST(IlvoSet, StoresRows) {
    tu::TempDir dir;
    auto conn = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(conn.ok()) << conn.message();
    sqlite3* c = conn->get();
    json items = json::parse(R"([
      {"path":"/a","key":"1:2","answers":{"action":{"choice":"trash","confidence":0.8,
        "probabilities":{"keep":0.1,"review":0.2,"trash":0.7}},"importance":{"score":1.5},
        "recreatable":{"noul":0.9},"memory":{"noul":0}}},
      {"path":"/b","key":"3:4","answers":{"action":{"probabilities":{"keep":0,"review":0,"trash":0}}}},
      {"path":"/c","key":"5:6","answers":{"importance":{"score":1.2}}},
      {"key":7,"answers":{}},
      {"path":"/a","key":"1:2|wait","answers":{"action":{"choice":"keep","probabilities":{"keep":1}}}}
    ])");
    auto n = decide::ilvo_set(c, items);
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(*n, 5);

    // coalesce turns NULL into a visible word, so a missing value can be told from an empty text.
    // The order by path puts the empty path first.
    db::Stmt st(c,
                "SELECT path, cache_key, coalesce(action, 'NULL'), coalesce(action_conf, 'NULL'), "
                "coalesce(importance, 'NULL'), coalesce(recreatable, 'NULL'), raw FROM ilvo ORDER BY path");
    ASSERT_TRUE(st.ok()) << st.error();
    std::vector<std::vector<std::string>> rows;
    while (st.step().value()) {
        std::vector<std::string> r;
        for (int i = 0; i < 7; ++i) r.push_back(st.as_text(i));
        rows.push_back(r);
    }
    // A value the answer lacks is stored as NULL, not as the reader's default: "/a" has no
    // importance here, although ilvo_from_answers would give 1.0.
    std::vector<std::vector<std::string>> want = {
        {"", "", "NULL", "NULL", "NULL", "NULL", R"({"skipped":true})"},
        // The later item for the same path replaced the first one.
        {"/a", "1:2|wait", "keep", "NULL", "NULL", "NULL",
         R"({"memory":0.0,"p_keep":1.0,"p_review":0.0,"p_trash":0.0})"},
        {"/b", "3:4", "NULL", "NULL", "NULL", "NULL", R"({"skipped":true})"},
        // Not blank: only an importance, stored with zero probabilities.
        {"/c", "5:6", "NULL", "NULL", "1.2", "NULL",
         R"({"memory":0.0,"p_keep":0.0,"p_review":0.0,"p_trash":0.0})"},
    };
    EXPECT_EQ(rows, want);

    // The first item's own values, before it was replaced.
    ASSERT_TRUE(decide::ilvo_set(c, json::array({items[0]})).ok());
    db::Stmt one(c, "SELECT action, action_conf, importance, recreatable, raw FROM ilvo WHERE path = '/a'");
    ASSERT_TRUE(one.step().value());
    EXPECT_EQ(one.as_text(0), "trash");
    EXPECT_EQ(one.f64(1).value(), 0.8);
    EXPECT_EQ(one.f64(2).value(), 1.5);
    EXPECT_EQ(one.f64(3).value(), 0.9);
    // Confidence, importance and recreatable live in their own columns and don't appear in the raw
    // text.
    EXPECT_EQ(one.as_text(4), R"({"memory":0.0,"p_keep":0.1,"p_review":0.2,"p_trash":0.7})");
}

// With its table gone, ilvo_set must return an error that names the table instead of a count of
// items.
TEST(IlvoSet, DatabaseErrorStops) {
    tu::TempDir dir;
    auto conn = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(db::exec(conn->get(), "DROP TABLE ilvo").ok());
    auto n = decide::ilvo_set(conn->get(), json::array({json{{"path", "/a"}}}));
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.message().find("ilvo"), std::string::npos) << n.message();
}

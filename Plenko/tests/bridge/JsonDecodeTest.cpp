// The bridge's JSON reader and writer on their own: member-name conversion, strict types,
// optional members, error texts, and the request writer's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "FileItem.h"
#include "JsonDecode.h"
#include "ScanProgress.h"

using json = nlohmann::json;

namespace {

// An underscore between words is dropped and the next letter raised, while underscores at the
// start and end stay: "_a_b_" gives "_aB_". A double one inside counts as one. A digit has no
// capital, so "shrunk_2x" just loses its underscore, and "fileCount" comes back unchanged.
TEST(JsonDecode, CamelNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"to_hash", "toHash"},
        {"this_month", "thisMonth"},
        {"p_keep", "pKeep"},
        {"fileCount", "fileCount"},
        {"ilvo_opinion", "ilvoOpinion"},
        {"_a_b_", "_aB_"},
        {"__lead", "__lead"},
        {"trail__", "trail__"},
        {"a__b", "aB"},
        {"___", "___"},
        {"", ""},
        {"shrunk_2x", "shrunk2x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonDecode::camelName(in), out) << in;
}

TEST(JsonDecode, ScalarsAreStrict) {
    struct Case {
        const char* member;
        json value;
        bool ok;
    };
    // FolderItem: path and name texts, size and fileCount integers.
    const Case cases[] = {
        {"size", 12, true},
        {"size", 12.0, true},  // a whole number written with a fraction part
        {"size", 12.5, false},
        {"size", "12", false},
        {"size", true, false},
        {"size", json::parse("9223372036854775807"), true},
        {"size", json::parse("9223372036854775808"), false},
        {"size", -1, true},
        {"name", 5, false},
        {"name", json::array(), false},
        {"path", nullptr, false},
    };
    // The integer limit is that of a signed 64-bit number: 9223372036854775807 still fits, and one
    // more must be refused instead of wrapping to a negative size. 12.0 loses nothing as an
    // integer; 12.5 would.
    for (const Case& c : cases) {
        // Each case starts from a valid record and overwrites one member, so a refusal can be put
        // down to that member alone.
        json j = {{"path", "/a"}, {"name", "a"}, {"size", 1}, {"fileCount", 1}};
        j[c.member] = c.value;
        bool decoded = true;
        try {
            JsonDecode::decode<FolderItem>(j);
        } catch (const JsonError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.ok) << c.member << " = " << c.value.dump();
    }
}

TEST(JsonDecode, BooleansAndRealsAreStrict) {
    const json file = json::parse(R"({"id":1,"path":"/a","name":"a","size":1,"logical":1,
        "isPackage":false,"dataless":false,"created":1700000000})");
    EXPECT_EQ(JsonDecode::decode<FileItem>(file).created, 1700000000.0);  // an integer is a real too
    // Numbers don't pass for booleans, nor quoted values for booleans or reals. `inLibrary` is not
    // in the base, so its row adds it: an optional member of the wrong type is refused, not
    // treated as missing.
    for (auto [member, value] : {std::pair{"isPackage", json(1)}, std::pair{"dataless", json("false")},
                                 std::pair{"created", json("1700000000")}, std::pair{"inLibrary", json(0)}}) {
        json j = file;
        j[member] = value;
        EXPECT_THROW(JsonDecode::decode<FileItem>(j), JsonError) << member;
    }
}

TEST(JsonDecode, ErrorNamesWhereTheReplyWentWrong) {
    const json listing = json::parse(R"({"folder":null,"folders":[],"files":[
        {"id":1,"path":"/a","name":"a","size":1,"logical":1,"isPackage":false,"dataless":false},
        {"id":2,"path":"/b","name":"b","size":1,"logical":1,"isPackage":false}]})");
    try {
        JsonDecode::decode<FolderListing>(listing);
        // Without this, a decode that wrongly succeeds would skip the catch block and the test
        // would pass with nothing checked.
        FAIL() << "decoded a file without \"dataless\"";
    } catch (const JsonError& e) {
        // The path starts at "reply" and goes down by member name and zero-based index, so the
        // second file is files[1].
        EXPECT_EQ(std::string(e.what()), "reply.files[1].dataless: missing member");
    }
}

TEST(JsonDecode, ListsRejectNullElementsAndNonArrays) {
    EXPECT_THROW(JsonDecode::decodeText<QList<FolderItem>>("[null]"), JsonError);
    EXPECT_THROW(JsonDecode::decodeText<QList<FolderItem>>("{}"), JsonError);
    EXPECT_THROW(JsonDecode::decodeText<QList<FolderItem>>("null"), JsonError);
    EXPECT_TRUE(JsonDecode::decodeText<QList<FolderItem>>("[]").isEmpty());
    // A null is accepted inside a list when the element type is itself optional; the same null is
    // refused for FolderItem above.
    EXPECT_EQ(JsonDecode::decodeText<QList<std::optional<qint64>>>("[1,null]"),
              (QList<std::optional<qint64>>{1, std::nullopt}));
}

TEST(JsonDecode, EnvelopeKeepsBothMembers) {
    // `ok` and `error` don't exclude each other, and the unknown `other` is passed over.
    auto env = JsonDecode::decodeEnvelope<qint64>(R"({"ok":3,"error":"x","other":[]})");
    EXPECT_EQ(env.ok, 3);
    EXPECT_EQ(env.error, QStringLiteral("x"));
    env = JsonDecode::decodeEnvelope<qint64>(R"({"ok":null})");
    EXPECT_FALSE(env.ok.has_value());
    EXPECT_FALSE(env.error.has_value());
    EXPECT_THROW(JsonDecode::decodeEnvelope<qint64>(R"({"ok":"3"})"), JsonError);
    // Text that is cut off must also surface as JsonError, so a caller has one exception type to
    // catch and not the parser's own as well.
    EXPECT_THROW(JsonDecode::decodeEnvelope<qint64>("{\"ok\":1"), JsonError);
}

TEST(JsonDecode, WriterRefusesWhatJsonCannotCarry) {
    EXPECT_EQ(JsonDecode::writeRequest({{"op", "rule_add"}, {"threshold", 0.5}}),
              R"({"op":"rule_add","threshold":0.5})");
    // The library keeps object members sorted by key, so `n` is written before `op` whatever order
    // they were given in. A null is a legal value to send.
    EXPECT_EQ(JsonDecode::writeRequest({{"op", "x"}, {"n", nullptr}}), R"({"n":null,"op":"x"})");
    // The library's own dump writes NaN and infinity as null, which would silently change the
    // request. The second row puts the infinity in an array inside an object, so the check has to
    // go all the way down. The last text ends in the first half of a two-byte UTF-8 character.
    const json refused[] = {
        {{"op", "x"}, {"v", std::nan("")}},
        {{"op", "x"}, {"v", {{"deep", {1.0, -INFINITY}}}}},
        {{"op", "x"}, {"v", json::binary({1, 2})}},
        {{"op", "x"}, {"v", std::string("a\xc3")}},
    };
    for (const json& r : refused) EXPECT_THROW(JsonDecode::writeRequest(r), JsonError);
}

TEST(JsonDecode, ScanOptionsWriteTheirOwnNames) {
    // `roots` is the one field set here, so the other expected values are the defaults. Parsed
    // JSON is compared, so the order of members doesn't matter.
    ScanOptions o;
    o.roots = {QStringLiteral("/home/u")};
    EXPECT_EQ(o.toJson(), json::parse(R"({"roots":["/home/u"],"include_hidden":true,"one_filesystem":true,
        "last_used":true,"dupes":true,"dup_min_size":4096})"));
}

}  // namespace

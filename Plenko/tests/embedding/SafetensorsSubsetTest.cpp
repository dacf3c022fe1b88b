// Planning a checkpoint's subset (ranges, merged gaps, the new header) and cutting it from a
// local file.
#include <gtest/gtest.h>

#include <QDir>
#include <nlohmann/json.hpp>

#include "EmbedTestParts.h"
#include "GemmaConfig.h"
#include "Safetensors.h"
#include "SafetensorsSubset.h"
#include "TestMain.h"

using json = nlohmann::json;
namespace sub = SafetensorsSubset;

namespace {

// The shape follows from the offsets at four bytes per F32 value, so entry(8, 20) has shape [3]
// and entry(5, 5) has shape [0]. Nothing checks the order, which lets entry(6, 5) stand for a
// broken tensor.
json entry(int64_t begin, int64_t end) {
    return {{"dtype", "F32"}, {"shape", json::array({(end - begin) / 4})}, {"data_offsets", {begin, end}}};
}

// Only the JSON text, without the eight-byte length that precedes it in a file: sub::plan takes
// the header in this form, while plan.head and files on disk carry the prefix.
QByteArray bytes(const json& header) {
    return QByteArray::fromStdString(header.dump());
}

bool startsWithA(const std::string& name) {
    return !name.empty() && name[0] == 'a';
}

// The header a plan writes, read back from its length prefix.
json headOf(const sub::Plan& plan) {
    // The length counts the padding as well, so prefix and text together must fill plan.head
    // exactly. The parser accepts the trailing spaces.
    const uint64_t n = sub::le64(plan.head);
    EXPECT_EQ(n % 8, 0u);
    EXPECT_EQ(qsizetype(n + 8), plan.head.size());
    return json::parse(plan.head.mid(8).toStdString());
}

}  // namespace

// Pins the merge limit from both sides: the gap from 100 to 100 + M is M and still joins, the gap
// from 200 + M to 200 + 2 * M + 1 is M + 1 and splits.
TEST(SafetensorsSubsetTest, NeighboursAtMostOneMebibyteApartShareARange) {
    const int64_t M = sub::mergeGapBytes;
    // a1 ends at 100; a2 starts exactly 1 MiB later; a3 starts 1 MiB + 1 after a2 ends.
    const json header = {{"a1", entry(0, 100)},
                         {"a2", entry(100 + M, 200 + M)},
                         {"a3", entry(200 + 2 * M + 1, 300 + 2 * M + 1)},
                         {"b", entry(100, 100 + M)}};
    const sub::Plan p = sub::plan(bytes(header), startsWithA);
    ASSERT_EQ(p.spans.size(), 2u);
    // A span is its first byte, its length and the pieces wanted from it, each an offset and a
    // length. The bytes of b fill the gap, so they count in the length 200 + M but appear in no
    // piece.
    EXPECT_EQ(p.spans[0], (sub::Span{0, 200 + M, {{0, 100}, {100 + M, 100}}}));
    EXPECT_EQ(p.spans[1], (sub::Span{200 + 2 * M + 1, 100, {{200 + 2 * M + 1, 100}}}));
    // Packed back to back from 0 in source order; other keys carried over.
    const json h = headOf(p);
    EXPECT_EQ(h["a1"]["data_offsets"], json::array({0, 100}));
    EXPECT_EQ(h["a2"]["data_offsets"], json::array({100, 200}));
    EXPECT_EQ(h["a3"]["data_offsets"], json::array({200, 300}));
    EXPECT_EQ(h["a2"]["dtype"], "F32");
    EXPECT_FALSE(h.contains("b"));
    // The source has no metadata here, and the plan must not invent an entry for it.
    EXPECT_FALSE(h.contains("__metadata__"));
}

TEST(SafetensorsSubsetTest, TheNewHeaderIsSortedCompactAndPaddedToEight) {
    // Names out of offset order, and an overlap that starts a range of its own.
    const json header = {{"__metadata__", {{"format", "pt"}}},
                         {"az", entry(0, 8)},
                         {"ab", entry(8, 20)},
                         {"aq", entry(4, 12)},
                         {"a0", entry(5, 5)}};
    // startsWithA turns down "__metadata__", yet the expected header holds it: metadata is carried
    // over whatever the selection says.
    const sub::Plan p = sub::plan(bytes(header), startsWithA);
    const std::string text = p.head.mid(8).toStdString();
    json expected = {{"__metadata__", {{"format", "pt"}}}};
    // Sorted by begin: az [0,8], aq [4,12], a0 [5,5], ab [8,20].
    expected["az"] = entry(0, 8);
    // Taken only for its shape [2], which is also that of the source's entry(4, 12). The packed
    // offsets replace the rest: az ends at 8, so aq gets 8 to 16.
    expected["aq"] = entry(0, 8);
    expected["aq"]["data_offsets"] = {8, 16};
    // An empty tensor keeps its entry and takes no room, so a0 begins and ends at 16 and ab starts
    // there too.
    expected["a0"] = entry(5, 5);
    expected["a0"]["data_offsets"] = {16, 16};
    expected["ab"] = entry(8, 20);
    expected["ab"]["data_offsets"] = {16, 28};
    std::string want = expected.dump();  // nlohmann writes its keys sorted
    while (want.size() % 8) want.push_back(' ');
    EXPECT_EQ(text, want);
    EXPECT_EQ(sub::le64(p.head), want.size());
    // An overlap starts a range of its own (aq, then the empty a0); ab follows a0 closely.
    ASSERT_EQ(p.spans.size(), 3u);
    EXPECT_EQ(p.spans[0], (sub::Span{0, 8, {{0, 8}}}));
    EXPECT_EQ(p.spans[1], (sub::Span{4, 8, {{4, 8}}}));
    // a0 begins at 5, before aq's end at 12, so it opens a span. ab begins 3 bytes after a0's end
    // and joins it, giving 20 - 5 = 15 bytes with a piece of length 0 kept in the list.
    EXPECT_EQ(p.spans[2], (sub::Span{5, 15, {{5, 0}, {8, 12}}}));
}

TEST(SafetensorsSubsetTest, EntriesAreCheckedOnlyWhenSelected) {
    const json broken = {{"a", entry(0, 4)}, {"b", {{"dtype", "F32"}}}, {"c", entry(6, 5)}};
    // Only "a" selected: the malformed "b" and "c" are never looked at.
    EXPECT_EQ(sub::plan(bytes(broken), [](const std::string& n) { return n == "a"; }).spans.size(), 1u);
    const struct {
        json value;
        std::string message;
    } cases[] = {
        {{{"x", entry(6, 5)}}, "Safetensors entry x has no valid offsets"},
        {{{"x", {{"dtype", "F32"}}}}, "Safetensors entry x has no valid offsets"},
        {{{"x", {{"data_offsets", {1}}}}}, "Safetensors entry x has no valid offsets"},
        {{{"x", {{"data_offsets", {-1, 4}}}}}, "Safetensors entry x has no valid offsets"},
        {{{"x", "not an object"}}, "Safetensors entry x has no valid offsets"},
        {json::array({1, 2}), "Safetensors header is not a JSON object"},
        {{{"__metadata__", {{"a", "b"}}}}, "No tensors matched in the checkpoint"},
        {{{"y", entry(0, 4)}}, "No tensors matched in the checkpoint"},
    };
    // The selection accepts every name but "y", "__metadata__" included, so the metadata-only case
    // shows that metadata does not count as a matched tensor.
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { sub::plan(bytes(c.value), [](const std::string& n) { return n != "y"; }); }),
                  c.message)
            << c.value.dump();
    // Only the numbers of "data_offsets" count.
    const sub::Plan numbers = sub::plan(bytes({{"x", {{"data_offsets", {"skip", 2, 10}}}}}),
                                        [](const std::string&) { return true; });
    ASSERT_EQ(numbers.spans.size(), 1u);
    EXPECT_EQ(numbers.spans[0], (sub::Span{2, 8, {{2, 8}}}));
    // Only the failure itself is checked here, not its wording.
    EXPECT_NE(failure([] { sub::plan("{not json", startsWithA); }), "none");
    // Metadata nested 50,000 levels deep is refused before it is copied into the new header.
    const QByteArray deep = "{\"__metadata__\":" + QByteArray(50000, '[') + QByteArray(50000, ']') +
                            ",\"a\":" + bytes(entry(0, 4)) + "}";
    // Tensor "a" is valid and selected, so the depth of the metadata is the one reason to fail.
    // Copying a JSON value recurses once per level, which could exhaust the stack.
    EXPECT_EQ(failure([&] { sub::plan(deep, startsWithA); }),
              "Safetensors header nests deeper than 64 levels");
}

TEST(SafetensorsSubsetTest, LocalSubsetHoldsTheSelectedTensorsAndLoads) {
    EmbedFixture fx;
    fx.towers = {"text", "vision"};
    fx.singleFile = true;
    const QString dir = writeModel(fx);
    const QString out =
        TestEnv::freshDir(QStringLiteral("subset")) + QStringLiteral("/model.vision.safetensors");
    sub::write(dir + QStringLiteral("/model.safetensors"), out,
               [](const std::string& n) { return GemmaTowers(GemmaTower::vision).owns(n); });
    const ml::safetensors::File source =
        ml::safetensors::File::open((dir + "/model.safetensors").toStdString());
    const ml::safetensors::File cut = ml::safetensors::File::open(out.toStdString());
    size_t vision = 0;
    for (const auto& [name, e] : source.entries()) {
        if (!GemmaTowers(GemmaTower::vision).owns(name)) {
            EXPECT_FALSE(cut.entries().count(name)) << name;
            continue;
        }
        ++vision;
        ASSERT_TRUE(cut.entries().count(name)) << name;
        const auto& c = cut.entries().at(name);
        EXPECT_EQ(c.shape, e.shape);
        // Must stop the test on a mismatch, since the memcmp below reads e.bytes from both sides.
        ASSERT_EQ(c.bytes, e.bytes);
        EXPECT_EQ(std::memcmp(c.data, e.data, e.bytes), 0) << name;
    }
    // Keeps the loop from passing without having compared much. With every vision name found in
    // the cut, equal counts then mean that it holds nothing else.
    EXPECT_GT(vision, 10u);
    EXPECT_EQ(cut.entries().size(), vision);
    // Hidden files are listed too, so a temporary file left beside the result would show up.
    EXPECT_EQ(QDir(QFileInfo(out).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("model.vision.safetensors")});
}

TEST(SafetensorsSubsetTest, LocalFilesThatAreNoCheckpoints) {
    const QString dir = TestEnv::freshDir(QStringLiteral("bad"));
    QByteArray huge(8, '\0');
    const uint64_t n = sub::maxHeaderBytes;
    // Little-endian, lowest byte first, as sub::le64 reads it. No header follows these eight
    // bytes.
    for (int i = 0; i < 8; ++i) huge[i] = char((n >> (8 * i)) & 0xff);
    // Announces 64 bytes of header and brings 2. The explicit size 8 is needed because the literal
    // contains zero bytes, at which a plain conversion would stop.
    QByteArray shortHeader = QByteArray("\x40\0\0\0\0\0\0\0", 8) + "{}";
    const json h = {{"a", entry(0, 64)}};
    QByteArray truncated = QByteArray(8, '\0') + bytes(h);
    // Setting the lowest byte alone is enough while the header is shorter than 256 bytes; this one
    // has 56. A longer one would need the loop used for huge.
    truncated[0] = char(bytes(h).size());
    truncated += QByteArray(10, 'x');  // 54 bytes of the 64 the tensor needs
    const struct {
        QByteArray content;
        std::string message;
    } cases[] = {
        {QByteArray(), "in.safetensors is not a safetensors file"},
        {QByteArray(8, '\0'), "in.safetensors is not a safetensors file"},
        {huge, "in.safetensors is not a safetensors file"},
        {shortHeader, "in.safetensors is not a safetensors file"},
        {truncated, "Checkpoint ended early"},
    };
    for (const auto& c : cases) {
        const QString in = TestEnv::writeFile(dir + QStringLiteral("/in.safetensors"), c.content);
        EXPECT_EQ(failure([&] { sub::write(in, dir + QStringLiteral("/out.safetensors"), startsWithA); }),
                  c.message);
        // Holds for the truncated file as well, whose header is good and which fails only for want
        // of tensor data: no output, whole or partial, may remain.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("in.safetensors")});
    }
}

/*
 * Builds small safetensors files in a temporary directory and checks what the reader makes of
 * them. Well-formed files come from the library's own writer, so they test a round trip. Malformed
 * ones are put together byte by byte, because the test needs headers that contradict the data
 * behind them. The remaining test passes hand-made entries straight to the check of names and
 * shapes, with no file at all. Failures are compared by message text, so rewording an error in the
 * library means changing it here too.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>
#include <fstream>

#include "Error.h"
#include "Half.h"
#include "Safetensors.h"
#include "TestMain.h"

using namespace ml;
namespace st = ml::safetensors;

namespace {

// Copies the values' memory as it lies, in the host's byte order, so T must be trivially copyable.
template <class T>
std::vector<unsigned char> bytes_of(const std::vector<T>& v) {
    std::vector<unsigned char> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Gives only a path and creates no file under that name; the missing-file check below depends on
// this.
std::string temp_file(const char* name) {
    return QDir(TestEnv::freshDir("st")).filePath(name).toStdString();
}

// A file made of a header text and `data` bytes, with the header length given or measured.
std::string raw_file(const std::string& header, size_t data, int64_t length = -1) {
    std::string path = temp_file("raw.safetensors");
    std::ofstream out(path, std::ios::binary);
    // Any negative length means "measure the header"; 0 can't serve for that, as a stated length
    // of 0 is itself a case.
    uint64_t n = length < 0 ? header.size() : static_cast<uint64_t>(length);
    // The length goes first as eight bytes, lowest first: 50 becomes 0x32 and seven zeros.
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>(n >> (8 * i)));
    out << header << std::string(data, '\0');
    // The stream is closed as the function returns, so the bytes are written out before a caller
    // opens the path.
    return path;
}

// Turns the outcome into text so that success and failure compare alike. Only Error is caught;
// another exception type would escape and fail the test.
std::string error_of(const std::string& path) {
    try {
        st::File::open(path);
    } catch (const Error& e) {
        return e.what();
    }
    return "opened";
}

}  // namespace

TEST(SafetensorsTest, WritesAndReadsEveryTypeAsHalvesOrFloats) {
    const std::string path = temp_file("model.safetensors");
    // 1 + 2^-11 is halfway between two halves: at load it rounds to even (1.0).
    std::vector<float> f32 = {1.0f + 0x1p-11f, -2.5f, 3.0f, 65520.0f};
    std::vector<uint16_t> f16 = {f32_to_f16(0.5f), f32_to_f16(-1.0f)};
    std::vector<uint16_t> bf16 = {0x3F80, 0x4040};  // 1, 3
    st::write(path, {{"a.weight", st::DType::F32, {2, 2}, bytes_of(f32)},
                     {"b", st::DType::F16, {2}, bytes_of(f16)},
                     {"c", st::DType::BF16, {1, 2}, bytes_of(bf16)}});
    st::File file = st::File::open(path);
    ASSERT_EQ(file.entries().size(), 3u);
    const st::Entry& a = file.entries().at("a.weight");
    EXPECT_EQ(a.shape, (Shape{2, 2}));
    Weight wa = file.weight(a);
    ASSERT_EQ(wa.dtype(), DType::F16);
    EXPECT_EQ(wa.f16()[0], 0x3C00);
    // 65520 is the first float that rounds to infinity as a half.
    EXPECT_TRUE(std::isinf(wa.to_tensor().values()[3]));
    // Asking for F32 keeps the 2^-11 that the default conversion to halves loses.
    EXPECT_EQ(file.weight(a, DType::F32).to_tensor().values()[0], f32[0]);
    Weight wb = file.weight(file.entries().at("b"));
    // Equal addresses show that the halves are used in place, not copied.
    EXPECT_EQ(static_cast<const void*>(wb.f16()), static_cast<const void*>(file.entries().at("b").data));
    EXPECT_EQ(wb.to_tensor().values()[1], -1.0f);
    EXPECT_EQ(file.weight(file.entries().at("c")).to_tensor().values()[1], 3.0f);
    // In their stored types, values decode exactly and halves stay in the mapping.
    const Tensor sa = file.stored(a).to_tensor();
    EXPECT_EQ(std::vector<float>(sa.values().begin(), sa.values().end()), f32);
    const Weight sc = file.stored(file.entries().at("c"));
    ASSERT_EQ(sc.dtype(), DType::BF16);
    EXPECT_EQ(static_cast<const void*>(sc.bf16()), static_cast<const void*>(file.entries().at("c").data));
    EXPECT_EQ(sc.to_tensor().values()[0], 1.0f);
    EXPECT_EQ(file.stored(file.entries().at("b")).dtype(), DType::F16);
}

// Packed integers: in the mapping when 4-byte aligned, copied when a 2-byte array before them
// leaves them unaligned; never a weight of their own.
TEST(SafetensorsTest, U32WordsStayIntegers) {
    const std::string path = temp_file("q.safetensors");
    const std::vector<uint32_t> words = {0xdeadbeefu, 7u};
    // "a" fills 8 bytes and "b" 2, so with the arrays back to back "c" begins at data offset 10,
    // which is no multiple of 4.
    st::write(path, {{"a", st::DType::U32, {1, 2}, bytes_of(words)},
                     {"b", st::DType::BF16, {1}, bytes_of(std::vector<uint16_t>{0x3F80})},
                     {"c", st::DType::U32, {2}, bytes_of(words)}});
    st::File file = st::File::open(path);
    for (const char* name : {"a", "c"}) {
        const st::Entry& e = file.entries().at(name);
        EXPECT_EQ(e.dtype, st::DType::U32);
        // The owner stays in scope while the words are read, since they may lie in a copy rather
        // than in the mapping.
        auto [data, owner] = file.words(e);
        EXPECT_EQ(std::vector<uint32_t>(data, data + 2), words) << name;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4, 0u) << name;
        EXPECT_THROW(file.stored(e), Error);
    }
    // Only the address is compared, so it doesn't matter that the returned owner is a temporary.
    EXPECT_EQ(static_cast<const void*>(file.words(file.entries().at("a")).first),
              static_cast<const void*>(file.entries().at("a").data));
    EXPECT_THROW(file.words(file.entries().at("b")), Error);
}

TEST(SafetensorsTest, RejectsBadHeadersWithTheirReason) {
    // Each case breaks one rule. A stated length of 50 outruns a file of 8 + 2 bytes; three halves
    // need 6 bytes, not 4; and 2^32 × 2^32 elements would wrap to 0 in 64 bits, so an unchecked
    // product could pass for a small array.
    struct Case {
        std::string header;
        size_t data;
        // -1 writes the header's true length; other values are written as they stand.
        int64_t length;
        std::string error;
    } cases[] = {
        {"{}", 0, 0, "header length 0 is out of range"},
        {"{}", 0, 100ll << 20, "header length 104857600 is out of range"},
        {"{}", 0, 50, "header runs past the end of the file"},
        {"[1]", 0, -1, "header is not a JSON object"},
        {"{\"x\"", 0, -1, "header is not JSON"},
        {R"({"w":{"dtype":"I8","shape":[1],"data_offsets":[0,1]}})", 1, -1,
         "array w has the unsupported element type I8"},
        {R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4, -1, "array w lies outside the file"},
        {R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[8,4]}})", 8, -1, "array w lies outside the file"},
        {R"({"w":{"dtype":"F16","shape":[3],"data_offsets":[0,4]}})", 4, -1,
         "array w has 4 bytes for shape [3]"},
        {R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]}})", 4, -1,
         "array w has a shape too large"},
        {R"({"w":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4, -1, "array w has a bad shape"},
        {R"({"w":{"dtype":"F32","shape":[1]}})", 4, -1, "array w has no data offsets"},
        {R"({"__metadata__":{"x":)" + std::string(50000, '[') + std::string(50000, ']') + "}}", 0, -1,
         "header nests deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        const std::string got = error_of(raw_file(c.header, c.data, c.length));
        EXPECT_NE(got.find(c.error), std::string::npos) << c.header << " gave: " << got;
        // rfind from position 0 tests for a prefix: the message must start with the bare file
        // name, without its directory.
        EXPECT_EQ(got.rfind("raw.safetensors: ", 0), 0u) << got;
    }
    // Metadata isn't an array, so a header holding nothing else still opens.
    EXPECT_EQ(error_of(raw_file(R"({"__metadata__":{"format":"pt"}})", 0)), "opened");
    EXPECT_NE(error_of(temp_file("absent.safetensors")).find("Couldn't open absent.safetensors"),
              std::string::npos);
}

TEST(SafetensorsTest, VerifyNamesTheMissingExtraOrMisshapenArray) {
    // The data pointers are null because names and shapes are all these checks need; the sizes
    // still fit, 6 × 4 = 24 and 4 × 4 = 16 bytes.
    st::Entry a{"a", st::DType::F32, {2, 3}, nullptr, 24}, b{"b", st::DType::F32, {4}, nullptr, 16};
    const std::vector<std::pair<std::string, Shape>> want = {{"a", {2, 3}}, {"b", {4}}};
    EXPECT_NO_THROW(st::verify({{"a", &a}, {"b", &b}}, want, "m.safetensors"));
    auto message = [&](const std::map<std::string, const st::Entry*>& have,
                       const std::vector<std::pair<std::string, Shape>>& w) {
        try {
            st::verify(have, w, "m.safetensors");
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("verified");
    };
    EXPECT_EQ(message({{"a", &a}}, want), "m.safetensors lacks the array b");
    // The entry under "c" is b's own, so the name in the message has to come from the map's key.
    EXPECT_EQ(message({{"a", &a}, {"b", &b}, {"c", &b}}, want), "m.safetensors has an unexpected array c");
    // [3, 2] and [2, 3] both hold six elements, so comparing counts or byte sizes alone would miss
    // this.
    EXPECT_EQ(message({{"a", &a}, {"b", &b}}, {{"a", {3, 2}}, {"b", {4}}}),
              "m.safetensors: array a has shape [2, 3], expected [3, 2]");
}

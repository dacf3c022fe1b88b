// Rows read straight from the leaf pages of an SQLite file, as a recovery reads a table whose
// tree SQLite cannot walk: the same rows SQLite reads, at every page size, with the file's
// header or without it.
#include "db/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

std::string bytes_of(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string blob_hex(const db::Blob& b) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

json value_json(const db::Param& p) {
    switch (p.index()) {
        case 1:
            return std::get<1>(p);
        case 2:
            return std::get<2>(p);
        case 3:
            return std::get<3>(p);
        case 4:
            return blob_hex(std::get<4>(p));
        default:
            return nullptr;
    }
}

}  // namespace

TEST(Pages, LeafRowsReadAsSqliteReadsThem) {
    for (const int page_size : {512, 4096, 65536}) {
        for (const bool header : {true, false}) {
            SCOPED_TRACE(std::to_string(page_size) + (header ? " with the header" : " without the header"));
            tu::TempDir dir;
            const std::string file = dir.file("t.sqlite");
            // Integers of every stored width and both signs, reals, texts that go on in
            // overflow pages, blobs (empty too) and NULLs.
            tu::sql(file,
                    "PRAGMA page_size = " + std::to_string(page_size) +
                        "; CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b REAL, c BLOB, d INTEGER);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                        "INSERT INTO t SELECT i, 'row ' || i || CASE WHEN i % 97 = 0 THEN "
                        "hex(zeroblob(" +
                        std::to_string(page_size) +
                        " + i)) ELSE '' END, "
                        "CASE WHEN i % 7 THEN i * 0.5 - 100 END, CASE WHEN i % 5 THEN zeroblob(i % 11) END, "
                        "CASE i % 6 WHEN 0 THEN 0 WHEN 1 THEN 1 WHEN 2 THEN -i * 1000003 "
                        "WHEN 3 THEN i * 4294967311 WHEN 4 THEN -9223372036854775807 - 1 END FROM n;");
            const json want = tu::rows(
                file, "SELECT id, a, b, CASE WHEN c IS NOT NULL THEN hex(c) END, d FROM t ORDER BY id");
            std::string bytes = bytes_of(file);
            if (!header) std::fill(bytes.begin(), bytes.begin() + page_size, '\0');

            const db::pages::ReadAt read = [&](uint64_t offset, size_t n, unsigned char* out) {
                if (offset > bytes.size() || n > bytes.size() - offset) return false;
                std::copy_n(bytes.data() + offset, n, out);
                return true;
            };
            const auto layout = db::pages::layout(read, bytes.size());
            ASSERT_TRUE(layout.has_value());
            EXPECT_EQ(layout->page_size, static_cast<uint32_t>(page_size));
            EXPECT_EQ(layout->from_header, header);
            std::map<int64_t, json> got;
            for (uint64_t p = 1; p <= layout->pages; ++p) {
                auto leaf = db::pages::leaf(read, *layout, p, 1 << 20);
                if (!leaf) continue;
                EXPECT_EQ(leaf->unread, 0u) << "page " << p;
                for (const auto& row : leaf->rows) {
                    // The schema's rows (page 1) have a text first; the rowid stands in for id.
                    if (row.values.size() != 5 || row.values[0].index() != 0) continue;
                    json r = json::array({row.rowid});
                    for (size_t i = 1; i < row.values.size(); ++i) r.push_back(value_json(row.values[i]));
                    EXPECT_TRUE(got.emplace(row.rowid, r).second) << "rowid " << row.rowid << " twice";
                }
            }
            json have = json::array();
            for (auto& [id, r] : got) have.push_back(r);
            EXPECT_EQ(have.size(), want.size());
            for (size_t i = 0; i < have.size() && i < want.size(); ++i)
                if (have[i] != want[i]) {
                    ADD_FAILURE() << "row " << i << ": " << have[i].dump().substr(0, 200) << " for "
                                  << want[i].dump().substr(0, 200);
                    break;
                }
        }
    }
}

// A payload longer than the bound, or one whose overflow chain is cut, leaves its cell unread
// and the page's other rows read.
TEST(Pages, ACellThatCannotBeReadLeavesTheOthers) {
    tu::TempDir dir;
    const std::string file = dir.file("t.sqlite");
    tu::sql(file,
            "PRAGMA page_size = 4096; CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);"
            "INSERT INTO t VALUES(1, 'short'), (2, hex(zeroblob(6000))), (3, 'also short');");
    std::string bytes = bytes_of(file);
    const db::pages::ReadAt read = [&](uint64_t offset, size_t n, unsigned char* out) {
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        std::copy_n(bytes.data() + offset, n, out);
        return true;
    };
    const int64_t root = tu::rows(file, "SELECT rootpage FROM sqlite_master WHERE name = 't'")[0];
    auto rowids = [&](size_t max_payload) {
        const auto layout = db::pages::layout(read, bytes.size());
        EXPECT_TRUE(layout.has_value());
        auto leaf = db::pages::leaf(read, *layout, static_cast<uint64_t>(root), max_payload);
        EXPECT_TRUE(leaf.has_value());
        std::vector<int64_t> out;
        for (const auto& r : leaf->rows) out.push_back(r.rowid);
        return std::pair{out, leaf->unread};
    };
    EXPECT_EQ(rowids(1 << 20), (std::pair{std::vector<int64_t>{1, 2, 3}, size_t{0}}));
    EXPECT_EQ(rowids(1000), (std::pair{std::vector<int64_t>{1, 3}, size_t{1}}));
    // The overflow pages are the file's last: cut, the chain ends early.
    bytes.resize(bytes.size() - 4096);
    EXPECT_EQ(rowids(1 << 20), (std::pair{std::vector<int64_t>{1, 3}, size_t{1}}));
}

// The pages of a file with some of them read from elsewhere (the newest frames of a log): a read
// within one page, across pages and past the file's end takes each page from where it lives.
TEST(Pages, APageReadElsewhereReplacesTheFilesOwn) {
    constexpr uint32_t SIZE = 512;
    std::string file(3 * SIZE, 'a'), other(2 * SIZE, 'x');
    file.replace(SIZE, SIZE, std::string(SIZE, 'b'));
    file.replace(2 * SIZE, SIZE, std::string(SIZE, 'c'));
    other.replace(100, SIZE, std::string(SIZE, 'B'));
    other.replace(100 + SIZE, SIZE, std::string(SIZE, 'D'));
    auto reader = [](const std::string& bytes) -> db::pages::ReadAt {
        return [&bytes](uint64_t offset, size_t n, unsigned char* out) {
            if (offset + n > bytes.size()) return false;
            std::memcpy(out, bytes.data() + offset, n);
            return true;
        };
    };
    // Page 2 is in `other` at 100; page 4, past the file's end, at 100 + SIZE.
    const auto read = db::pages::overlay(reader(file), reader(other), SIZE, {{2, 100}, {4, 100 + SIZE}});
    auto text = [&](uint64_t offset, size_t n) {
        std::string out(n, '?');
        return read(offset, n, reinterpret_cast<unsigned char*>(out.data())) ? out : std::string("failed");
    };
    EXPECT_EQ(text(10, 4), "aaaa");
    EXPECT_EQ(text(SIZE + 7, 3), "BBB");
    EXPECT_EQ(text(SIZE - 2, SIZE + 4), "aa" + std::string(SIZE, 'B') + "cc");
    EXPECT_EQ(text(3 * SIZE - 1, 3), "cDD");
    EXPECT_EQ(text(4 * SIZE - 1, 2), "failed");
}

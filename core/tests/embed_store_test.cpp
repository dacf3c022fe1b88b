// The embedding store: batch storing with normalisation, the in-memory index and its epoch,
// copy-on-write patching while readers hold snapshots, resets, and rows other connections write.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "corvane.h"
#include "db/schema.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "embed/search.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = db::open(path);
        ASSERT_TRUE(opened.ok()) << opened.message();
        conn = std::move(opened).value();
        embed::index_reset();  // the index is process-wide; start every test from the table
    }
    sqlite3* c() { return conn.get(); }
    std::shared_ptr<const embed::Index> idx() {
        auto r = embed::index(c());
        EXPECT_TRUE(r.ok()) << r.message();
        return r.ok() ? r.value() : nullptr;
    }
    int64_t rows(const std::string& where = "1") {
        db::Stmt st(c(), "SELECT count(*) FROM embed WHERE " + where);
        EXPECT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(st.step().value());
        return st.as_i64(0);
    }

    tu::TempDir dir;
    std::string path = dir.file("index.sqlite");
    db::Conn conn;
};

std::vector<uint16_t> halves(const embed::Entry& e) {
    return {e.vec.begin(), e.vec.end()};
}

std::vector<float> floats(const embed::Entry& e) {
    std::vector<float> out;
    for (uint16_t h : e.vec) out.push_back(embed::half_to_float(h));
    return out;
}

}  // namespace

TEST(VectorFrom, NormalisesNumbersAndKeepsZeroVectors) {
    auto v = embed::vector_from(json::parse("[3, 4]"));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.8f);
    EXPECT_EQ(embed::vector_from(json::parse("[0, 0]")), (std::vector<float>{0, 0}));
    // Non-numbers read as 0.
    EXPECT_EQ(embed::vector_from(json::parse(R"([0, "x", null, 2.0])")), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_TRUE(embed::vector_from(json::parse(R"({"a": 1})")).empty());
    EXPECT_TRUE(embed::vector_from(json("text")).empty());
    // A sum of squares that overflows leaves the values as they are.
    auto big = embed::vector_from(json::parse("[1e30, 1]"));
    EXPECT_EQ(big[1], 1.0f);
}

TEST(VectorFrom, ModalityOnlyFromIntegersBelowThree) {
    EXPECT_EQ(embed::modality_from(json(2)), std::optional<uint8_t>(2));
    EXPECT_EQ(embed::modality_from(json(0)), std::optional<uint8_t>(0));
    for (const char* bad : {"-1", "1.5", "3", "\"1\"", "null", "1.0"})
        EXPECT_FALSE(embed::modality_from(json::parse(bad)).has_value()) << bad;
}

TEST_F(Store, StoresNormalisedHalvesAndReadsOddCases) {
    json items = json::parse(R"([
        {"path": "/h/a.txt", "key": "k1", "modality": 0, "vec": [3, 4]},
        {"path": "/h/zero.txt", "key": "k2", "modality": 1, "vec": [0, 0]},
        {"path": "/h/failed.jpg", "key": "k3", "modality": 1, "vec": []},
        {"path": "/h/m7", "modality": 7, "vec": [1, 0]},
        {"path": "/h/m-1", "key": 5, "modality": -1, "vec": [1, 0]},
        {"path": "/h/m1.5", "modality": 1.5, "vec": "no"},
        {"path": "", "vec": [1, 0]},
        {"key": "no path", "vec": [1, 0]},
        7
    ])");
    auto stored = embed::store(c(), items);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(*stored, 6);
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(rows("vec IS NULL"), 2);   // the empty array and the text
    EXPECT_EQ(rows("modality = 0"), 4);  // 7, -1 and 1.5 all became 0
    EXPECT_EQ(rows("path = '/h/m-1' AND cache_key = ''"), 1);

    auto index = idx();
    ASSERT_TRUE(index);
    const auto* a = index->get("/h/a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(halves(*a), (std::vector<uint16_t>{embed::float_to_half(0.6f), embed::float_to_half(0.8f)}));
    EXPECT_EQ(floats(*index->get("/h/zero.txt")), (std::vector<float>{0, 0}));
    const auto* failed = index->get("/h/failed.jpg");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->vec.empty());
    EXPECT_EQ(failed->key, "k3");
    // The empty vector is not counted by length.
    EXPECT_EQ(index->count(1, 2), 1);
    EXPECT_EQ(index->count(0, 2), 3);
    EXPECT_EQ(index->count(1, 0), 0);
    EXPECT_EQ(index->get("/h/A.txt"), nullptr);  // exact bytes

    // A blob of odd length, written behind the store's back, loads with its last byte ignored;
    // the epoch did not move, so the reset is what makes the index see it.
    tu::sql(path, "INSERT INTO embed VALUES('/h/odd', NULL, NULL, x'003C00C07F')");
    embed::index_reset();
    const auto* odd = idx()->get("/h/odd");
    ASSERT_TRUE(odd);
    EXPECT_EQ(halves(*odd), (std::vector<uint16_t>{0x3C00, 0xC000}));
    EXPECT_EQ(odd->key, "");
    EXPECT_EQ(odd->modality, 0);
}

TEST_F(Store, TheSamePathTwiceKeepsTheLaterItem) {
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/p", "key": "a", "modality": 1, "vec": [1, 0]},
                                                  {"path": "/p", "key": "b", "modality": 0, "vec": [0, 1, 0]}])"))
                    .ok());
    auto index = idx();
    EXPECT_EQ(index->entries.size(), 1u);
    EXPECT_EQ(index->get("/p")->key, "b");
    EXPECT_EQ(index->count(1, 2), 0);
    EXPECT_EQ(index->count(0, 3), 1);
    EXPECT_EQ(rows(), 1);
}

TEST_F(Store, ReadersKeepTheirSnapshotWhileStoresPatchAndResetsDrop) {
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/a", "key": "1", "vec": [1, 0]}])")).ok());
    auto first = idx();
    EXPECT_EQ(idx(), first);  // served from the cache while nothing changed

    uint64_t e = embed::EPOCH.load();
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/b", "key": "2", "vec": [0, 1]},
                                                  {"path": "/a", "key": "3", "vec": [0, 1]}])"))
                    .ok());
    EXPECT_EQ(embed::EPOCH.load(), e + 1);
    // The reader's snapshot is untouched; the next reader gets the patched copy.
    EXPECT_EQ(first->entries.size(), 1u);
    EXPECT_EQ(first->get("/a")->key, "1");
    auto second = idx();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->entries.size(), 2u);
    EXPECT_EQ(second->get("/a")->key, "3");
    EXPECT_EQ(second->entries[0].path, "/a");  // replaced in place

    // The copy's vectors outlive the snapshot it was copied from.
    first.reset();
    EXPECT_EQ(halves(*second->get("/b")), halves(*second->get("/a")));
    EXPECT_EQ(second->get("/b")->vec[1], embed::float_to_half(1.0f));

    // With no other holder the cached index is patched in place.
    const embed::Index* raw = second.get();
    second.reset();
    ASSERT_TRUE(embed::store(c(), json::array({{{"path", "/c"}, {"vec", {1, 1}}}})).ok());
    auto third = idx();
    EXPECT_EQ(third.get(), raw);
    EXPECT_EQ(third->entries.size(), 3u);

    // An empty batch still moves the epoch.
    e = embed::EPOCH.load();
    auto none = embed::store(c(), json::array());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 0);
    EXPECT_EQ(embed::EPOCH.load(), e + 1);

    // A reset drops the cache but not what a reader holds; rows written behind the index's
    // back show up after it.
    tu::sql(path, "INSERT INTO embed VALUES('/d', 'k', 2, x'003C')");
    e = embed::EPOCH.load();
    embed::index_reset();
    EXPECT_EQ(embed::EPOCH.load(), e + 1);
    EXPECT_EQ(third->entries.size(), 3u);
    auto fourth = idx();
    EXPECT_NE(fourth, third);
    EXPECT_EQ(fourth->entries.size(), 4u);
    EXPECT_EQ(fourth->count(2, 1), 1);
}

TEST_F(Store, AStoreAfterAResetDoesNotPatchTheDroppedIndex) {
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/a", "vec": [1, 0]}])")).ok());
    auto held = idx();
    embed::index_reset();
    tu::sql(path, "INSERT INTO embed VALUES('/behind', '', 0, x'003C003C')");
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/b", "vec": [0, 1]}])")).ok());
    EXPECT_EQ(held->entries.size(), 1u);
    auto now = idx();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->entries.size(), 3u);  // rebuilt from the table: every committed row
    EXPECT_TRUE(now->get("/behind"));
}

// Another connection (another process, or this process's scan) writes the table: its rows
// come and go at the next read, a store in between does not patch the index it holds from
// before, and a commit that leaves the table as it was keeps the cached index. An index in
// service in this process, another file, does not stand witness for this one's connections.
TEST_F(Store, WhatAnotherConnectionCommitsIsReadAgain) {
    tu::TempDir elsewhere;
    ASSERT_EQ(cv_open(elsewhere.file("index.sqlite").c_str()), 0);
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/a", "vec": [1, 0]}])")).ok());
    ASSERT_EQ(idx()->entries.size(), 1u);
    tu::sql(path, "INSERT INTO embed VALUES('/b', '', 0, x'003C0000')");
    auto now = idx();
    ASSERT_TRUE(now && now->get("/b")) << "a row of another connection is missing";
    EXPECT_EQ(now->count(0, 2), 2);

    tu::sql(path, "INSERT INTO embed VALUES('/c', '', 0, x'0000003C')");
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/d", "vec": [1, 1]}])")).ok());
    now = idx();
    EXPECT_EQ(now->entries.size(), 4u);
    EXPECT_TRUE(now->get("/c"));

    tu::sql(path, "DELETE FROM embed WHERE path = '/a'");
    now = idx();
    EXPECT_FALSE(now->get("/a"));
    EXPECT_EQ(now->entries.size(), 3u);

    tu::sql(path, "CREATE TABLE unrelated(x)");
    EXPECT_EQ(idx(), now);
}

TEST_F(Store, AFailedBatchLeavesNothingBehind) {
    ASSERT_TRUE(embed::store(c(), json::parse(R"([{"path": "/keep", "vec": [1, 0]}])")).ok());
    auto before = idx();
    tu::sql(path,
            "CREATE TRIGGER refuse BEFORE INSERT ON embed WHEN NEW.path = '/bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    uint64_t e = embed::EPOCH.load();
    auto r = embed::store(
        c(), json::parse(R"([{"path": "/good", "vec": [1, 0]}, {"path": "/bad", "vec": [0, 1]}])"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "refused");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(embed::EPOCH.load(), e);
    EXPECT_EQ(idx(), before);
    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(sqlite3_get_autocommit(c()));
}

TEST_F(Store, AModalityOutOfRangeFailsTheLoad) {
    tu::sql(path, "INSERT INTO embed VALUES('/x', 'k', 300, x'003C')");
    auto r = embed::index(c());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find("300"), std::string::npos);
}

// Each store replaces the entries of the same paths. A reader reads its snapshot twice, with
// stores going on in between, and drops it without any other order with the writer: the store
// that follows must not patch in place what the reader was still reading (a thread sanitizer
// run shows such a patch even when the values happen to come out alike).
TEST_F(Store, AReaderSeesItsSnapshotUnchangedWhileStoresReplaceItsEntries) {
    auto batch = [](int b) {
        json items = json::array();
        for (int k = 0; k < 4; ++k)
            items.push_back(
                {{"path", "/p/" + std::to_string(k)}, {"key", std::to_string(b)}, {"vec", {1, b, k}}});
        return items;
    };
    ASSERT_TRUE(embed::store(c(), batch(0)).ok());
    auto reader_conn = db::open_read(path);
    ASSERT_TRUE(reader_conn.ok()) << reader_conn.message();
    auto fingerprint = [](const embed::Index& i) {
        std::string f;
        for (const auto& e : i.entries) {
            f += e.path + '=' + e.key + ':';
            for (uint16_t h : e.vec) f += std::to_string(h) + ',';
        }
        return f;
    };
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, changed{0};
    std::thread reader([&] {
        while (!done) {
            auto r = embed::index(reader_conn->get());
            if (!r) continue;  // a reader may meet a writer's lock; it simply tries again
            std::string before = fingerprint(**r);
            std::this_thread::yield();
            if (fingerprint(**r) != before) ++changed;
            ++reads;
        }
    });
    for (int b = 1; b <= 500 || reads < 500; ++b) {
        auto r = embed::store(c(), batch(b));
        if (!r) {
            ADD_FAILURE() << r.message();
            break;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(changed.load(), 0);
    auto now = idx();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->entries.size(), 4u);
}

TEST_F(Store, StoresRacingResetsAndReadersEndWithEveryCommittedRow) {
    auto reader_conn = db::open_read(path);
    ASSERT_TRUE(reader_conn.ok()) << reader_conn.message();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread resetter([&] {
        while (!done) {
            embed::index_reset();
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!done) {
            auto r = embed::index(reader_conn->get());
            if (!r) continue;  // a reader may meet a writer's lock; it simply tries again
            const auto& i = **r;
            int64_t counted = 0;
            for (const auto& [k, n] : i.dims) counted += n;
            if (i.by_path.size() != i.entries.size() || counted != static_cast<int64_t>(i.entries.size()))
                ++bad;
        }
    });
    for (int b = 0; b < 100; ++b) {
        json items = json::array();
        for (int k = 0; k < 3; ++k)
            items.push_back({{"path", "/r/" + std::to_string(b * 3 + k)}, {"vec", {1, b, k}}});
        auto r = embed::store(c(), items);
        ASSERT_TRUE(r.ok()) << r.message();
        // Right after a store its own connection sees every row so far.
        auto now = idx();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->entries.size(), static_cast<size_t>(b * 3 + 3));
    }
    done = true;
    resetter.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(idx()->entries.size(), 300u);
    EXPECT_EQ(rows(), 300);
}

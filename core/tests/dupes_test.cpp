// The duplicate finder: BLAKE3 digests and head hashes against reference values, the
// keeper choice, and whole scans through cv_scan_start with duplicates on.
#include "dupes/dupes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "corvane.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "dupes/hash.h"
#include "dupes/keeper.h"
#include "scan/state.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

// Writes `n` bytes of a pattern that differs between 64 KiB blocks; `seed` shifts it.
void write_pattern(const fs::path& p, size_t n, unsigned seed = 0) {
    fs::create_directories(p.parent_path());
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(((i % 251) + (i >> 16) + seed) & 0xff);
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(n));
}

// The official BLAKE3 test input: byte i is i mod 251.
void write_vector(const fs::path& p, size_t n) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i % 251);
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(n));
}

// Overwrites one byte in place, leaving the length as it was.
void poke(const fs::path& p, off_t at, char c) {
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
    ::close(fd);
}

struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtim;
}

// The change time of `p` in nanoseconds, as hash_cache keeps it.
int64_t ctime_ns(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

void set_mtime(const fs::path& p, struct timespec t) {
    struct timespec times[2] = {{0, UTIME_OMIT}, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(Blake3, DigestsEqualTheReferenceVectors) {
    // Expected digests of the official test input, as b3sum gives them.
    const std::pair<size_t, const char*> cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
        {1048577, "2f053cd7472cf0cd2f9adaf45c1180255b91b9a865404a63671a0ee5f792ed33"},
    };
    tu::TempDir dir;
    for (const auto& [n, want] : cases) {
        const fs::path p = dir.path() / ("v" + std::to_string(n));
        write_vector(p, n);
        EXPECT_EQ(dupes::file_full_hash(p.string()), std::optional<std::string>(want)) << n;
        // Odd read sizes cross every chunk and block boundary of the hash.
        unsigned char buf[1000];
        int fd = ::open(p.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto d = dupes::content_hash(fd, buf, sizeof buf);
        ::close(fd);
        ASSERT_TRUE(d) << n;
        EXPECT_EQ(dupes::hex(d->data(), d->size()), want) << n;
    }
    EXPECT_EQ(dupes::file_full_hash(dir.file("missing")), std::nullopt);
    EXPECT_EQ(dupes::file_full_hash(dir.str()), std::nullopt) << "a folder cannot be read";
}

TEST(Blake3, LargeFilesHashTheSameWhileReadAhead) {
    // Long files are read by a second thread into a ring of buffers: a slot handed over
    // too early or twice would change the digest.
    tu::TempDir dir;
    const fs::path p = dir.path() / "large";
    write_pattern(p, (40u << 20) + 12345, 3);
    unsigned char buf[65536];
    int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto plain = dupes::content_hash(fd, buf, sizeof buf);
    ::close(fd);
    ASSERT_TRUE(plain);
    EXPECT_EQ(dupes::file_full_hash(p.string()), dupes::hex(plain->data(), plain->size()));
}

TEST(HeadHash, CoversTheLengthAndBothEnds) {
    // BLAKE3 of (length as 8 little-endian bytes, first block(s), last 64 KiB), first 16
    // bytes, computed with b3sum. The last two files are shorter than their indexed length.
    struct Case {
        int64_t logical;
        size_t actual;
        const char* want;
    };
    const Case cases[] = {
        {100, 100, "41959d5a0bd35d6c160d950f72777da2"},
        {65536, 65536, "56613f3bfabb8767c072fdab4fae592d"},
        {65537, 65537, "202bc73f32af8298972ab779b574c9b9"},
        {100000, 100000, "7b00f8cbc62b6864b0b27bf557ff0b1e"},
        {131072, 131072, "f863d43ada81d56006fa385f15fb7ba0"},
        {131073, 131073, "def802306de0c393c117ef080e5b9bb7"},
        {1048576, 1048576, "2e28fe13abf38719d812d018f3b26f57"},
        {200000, 150000, "6b13f342bb535fdd8f152716db1bc5b3"},
        {100, 50, "f8ebb53b3f64b88dbeb533945a37309b"},
    };
    tu::TempDir dir;
    for (const auto& c : cases) {
        const fs::path p = dir.path() / ("h" + std::to_string(c.actual));
        write_pattern(p, c.actual);
        auto h = dupes::file_head(p.string(), c.logical);
        ASSERT_TRUE(h) << c.logical;
        EXPECT_EQ(dupes::hex(h->data(), h->size()), c.want) << c.logical << " / " << c.actual;
    }
    EXPECT_EQ(dupes::file_head(dir.file("missing"), 10), std::nullopt);
    EXPECT_EQ(dupes::file_head(dir.str(), 10), std::nullopt);
}

TEST(HeadHash, FilesReadWholeGiveTheirHeadOrFullHash) {
    // Files of one indexed length read one after another: up to 128 KiB each gives its head,
    // above its full hash, and a copy of the first complete one takes that one's value. Each
    // set mixes copies, files that differ in their last byte, shorter and longer files, and a
    // missing one, first or later.
    struct Case {
        int64_t logical;
        std::vector<std::pair<size_t, char>> files;  // (actual length, last byte poked or 0)
    };
    const Case cases[] = {
        {5000, {{5000, 0}, {5000, 0}, {5000, 'M'}, {4000, 0}, {6000, 0}}},
        {65536, {{65536, 0}, {65536, 'M'}, {65536, 0}, {70000, 0}}},
        {100000, {{0, 0}, {100000, 0}, {100000, 0}, {100000, 'M'}, {50000, 0}, {140000, 0}}},
        {131073, {{131073, 0}, {131073, 0}, {131073, 'M'}}},
        {200000, {{200000, 'M'}, {200000, 0}, {200000, 0}, {150000, 0}, {40000, 0}, {200001, 0}}},
        {524288, {{600000, 0}, {524288, 0}, {524288, 0}, {0, 0}, {1 << 20, 0}, {524288, 'M'}}},
    };
    tu::TempDir dir;
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (size_t k = 0; k < c.files.size(); ++k) {
            const auto [actual, poked] = c.files[k];
            names.push_back(dir.file(std::to_string(c.logical) + "-" + std::to_string(k)));
            if (actual == 0) continue;  // missing
            write_pattern(names.back(), actual, 6);
            if (poked) poke(names.back(), static_cast<off_t>(actual - 1), poked);
        }
        std::vector<const std::string*> paths;
        for (const auto& name : names) paths.push_back(&name);
        const auto got = dupes::whole_values(paths, c.logical, [](size_t) { return true; });
        ASSERT_EQ(got.size(), names.size());
        for (size_t k = 0; k < names.size(); ++k) {
            const std::string what = std::to_string(c.logical) + " file " + std::to_string(k);
            if (c.logical <= dupes::HEAD_COVERS) {
                EXPECT_EQ(got[k].head, dupes::file_head(names[k], c.logical)) << what;
                EXPECT_EQ(got[k].full, std::nullopt) << what;
            } else {
                EXPECT_EQ(got[k].full, dupes::file_full_hash(names[k])) << what;
                EXPECT_EQ(got[k].head, std::nullopt) << what;
            }
            EXPECT_EQ(got[k].head || got[k].full, c.files[k].first != 0) << what;
        }
    }

    // A false answer leaves the file and the rest unread.
    const std::vector<std::string> two = {dir.file("5000-0"), dir.file("5000-1")};
    const std::vector<const std::string*> both = {&two[0], &two[1]};
    const auto stopped = dupes::whole_values(both, 5000, [](size_t k) { return k == 0; });
    EXPECT_TRUE(stopped[0].head);
    EXPECT_FALSE(stopped[1].head);
}

// A file read from the page cache never counts as read from the disk, and reads the same as
// from the disk. One whose pages are not cached counts at most once for the reading that meets
// it first (a fast disk may deliver a page before the reading looks, so it may not count).
TEST(UncachedReads, CountFilesWhosePagesAreNotCached) {
    tu::TempDir dir;
    constexpr int64_t LEN = 300000;
    // Whether any page of the file is in the page cache, without reading it (a read that
    // misses starts reading from the disk).
    auto resident = [](const std::string& p) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        void* map = ::mmap(nullptr, LEN, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(map, MAP_FAILED);
        std::vector<unsigned char> pages((LEN + 4095) / 4096);
        EXPECT_EQ(::mincore(map, LEN, pages.data()), 0);
        ::munmap(map, LEN);
        return std::any_of(pages.begin(), pages.end(), [](unsigned char b) { return b & 1; });
    };
    // A new file of the same bytes, never read, its written pages dropped from the cache; empty
    // when this folder's file system keeps them. A page that another processor still holds in
    // its batch of recent pages stays on a request, so the request is repeated until no page is
    // left or a generous bound.
    int made = 0;
    auto cold_file = [&]() -> std::optional<std::string> {
        const std::string p = dir.file("f" + std::to_string(made++));
        write_pattern(p, LEN, 3);
        const int fd = ::open(p.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::fdatasync(fd), 0);
        bool dropped = false;
        for (int attempt = 0; attempt < 1000 && !dropped; ++attempt) {
            EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
            dropped = !resident(p);
            if (!dropped) std::this_thread::yield();
        }
        ::close(fd);
        if (!dropped) return std::nullopt;
        return p;
    };
    if (!cold_file()) GTEST_SKIP() << "the page cache of this folder cannot be dropped";
    auto whole = [](const std::string& p) {
        const std::vector<const std::string*> one = {&p};
        return dupes::whole_values(one, LEN, [](size_t) { return true; })[0].full.value();
    };
    const std::pair<const char*, std::function<std::string(const std::string&)>> readers[] = {
        {"first bytes",
         [](const std::string& p) { return dupes::hex(dupes::file_early(p, LEN)->key.data(), 16); }},
        {"head", [](const std::string& p) { return dupes::hex(dupes::file_head(p, LEN)->data(), 16); }},
        {"whole", whole},
    };
    std::optional<std::string> expected[std::size(readers)];
    for (size_t k = 0; k < std::size(readers); ++k) {
        const auto& [what, read] = readers[k];
        const auto p = cold_file();
        ASSERT_TRUE(p);
        uint64_t before = dupes::uncached_reads();
        expected[k] = read(*p);
        EXPECT_LE(dupes::uncached_reads(), before + 1) << what << " from the disk";
        before = dupes::uncached_reads();
        EXPECT_EQ(read(*p), expected[k]) << what;
        EXPECT_EQ(dupes::uncached_reads(), before) << what << " from the page cache";
    }
    EXPECT_EQ(expected[2], dupes::file_full_hash(*cold_file())) << "a file read whole gives its full hash";
    const auto p = cold_file();
    ASSERT_TRUE(p);
    (void)dupes::file_early(*p, LEN);
    const uint64_t before = dupes::uncached_reads();
    EXPECT_EQ(whole(*p), expected[2]);
    EXPECT_LE(dupes::uncached_reads(), before + 1) << "the first page cached, the rest read from the disk";
}

TEST(ReadFull, GathersShortReadsAndStopsAtTheEnd) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([w = p[1]] {
        for (const char* piece : {"abc", "defg", "hi"}) {
            EXPECT_GT(::write(w, piece, std::strlen(piece)), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(w);
    });
    unsigned char buf[16] = {};
    EXPECT_EQ(dupes::read_full(p[0], buf, 5), std::optional<size_t>(5));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "abcde");
    EXPECT_EQ(dupes::read_full(p[0], buf, 16), std::optional<size_t>(4)) << "end of file ends the read";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "fghi");
    writer.join();
    ::close(p[0]);
    EXPECT_EQ(dupes::read_full(p[0], buf, 4), std::nullopt) << "a failed read gives nothing";
}

TEST(Keeper, RankPenalisesPlacesAndMadeCopies) {
    for (const char* path :
         {"/home/a/Downloads/x.jpg", "/home/a/Desktop/x.jpg", "/tmp/x", "/home/a/.cache/Caches/x",
          "/home/a/x copy.jpg", "/home/a/x (1).jpg", "/home/a/x(2)", "/p/node_modules/m/x.js"})
        EXPECT_TRUE(std::get<0>(dupes::keeper_rank(path, 0))) << path;
    for (const char* path :
         {"/home/a/Pictures/x.jpg", "/home/a/downloads/x.jpg", "/home/a/Copy.jpg", "/home/a/x(3)"})
        EXPECT_FALSE(std::get<0>(dupes::keeper_rank(path, 0))) << path;

    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, int64_t> secs[] = {{1.9, 1},          {-1.9, -1},
                                               {std::nan(""), 0}, {1e300, INT64_MAX},
                                               {-inf, INT64_MIN}, {1700000000.5, 1700000000}};
    for (const auto& [in, out] : secs) EXPECT_EQ(std::get<1>(dupes::keeper_rank("/x", in)), out) << in;
    EXPECT_EQ(std::get<2>(dupes::keeper_rank("/h/\xc3\xa9", 0)), 5u) << "length in bytes";
}

TEST(Keeper, ChoosesTheUserCopyInTheBestPlace) {
    tu::ScopedEnv home("HOME", "/home/ann");
    struct Copy {
        const char* path;
        double created;
        bool app_owned;
    };
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        size_t want;
    };
    const Case cases[] = {
        {"Pictures beats Downloads whatever the dates",
         {{"/home/ann/Downloads/a.jpg", 100, false}, {"/home/ann/Pictures/a.jpg", 900, false}},
         1},
        {"earlier creation wins", {{"/home/ann/b/a.jpg", 200, false}, {"/home/ann/c/a.jpg", 100, false}}, 1},
        {"unknown creation counts as 0",
         {{"/home/ann/b/a.jpg", 100, false}, {"/home/ann/c/a.jpg", 0, false}},
         1},
        {"equal seconds: shorter path",
         {{"/home/ann/bb/a.jpg", 100.7, false}, {"/home/ann/c/a.jpg", 100.2, false}},
         1},
        {"full tie: earlier member",
         {{"/home/ann/b/a.jpg", 100, false}, {"/home/ann/c/a.jpg", 100, false}},
         0},
        {"user copy beats an older app copy",
         {{"/home/ann/.config/a.jpg", 1, true}, {"/home/ann/Downloads/a (1).jpg", 900, false}},
         1},
        {"all app-owned: by rank", {{"/home/ann/.x/b/a", 50, true}, {"/home/ann/.x/a", 50, true}}, 1},
        {"a made copy loses", {{"/home/ann/p/a copy.jpg", 1, false}, {"/home/ann/p/a.jpg", 900, false}}, 1},
    };
    for (const auto& c : cases) {
        std::vector<dupes::Cand> cands;
        std::vector<size_t> members;
        for (const auto& copy : c.copies) {
            dupes::Cand d;
            d.path = copy.path;
            d.created = copy.created;
            if (copy.app_owned) d.app_owned = "Tool data (hidden folder)";
            members.push_back(cands.size());
            cands.push_back(d);
        }
        EXPECT_EQ(dupes::keeper_of(cands, members), c.want) << c.what;
    }
}

class Dupes : public tu::ScanFixture {
  protected:
    json scan(json opts = json::object()) {
        if (!opts.contains("roots")) opts["roots"] = {root.string()};
        opts["last_used"] = false;
        if (!opts.contains("dupes")) opts["dupes"] = true;
        json p = tu::scan_and_wait(opts);
        EXPECT_EQ(p["state"], "done") << p.dump();
        return p;
    }

    json rows(const std::string& sql) { return tu::rows(dbfile, sql); }

    // Every group as the sorted names (paths below the tree) of its members.
    std::set<std::set<std::string>> groups() {
        std::map<int64_t, std::set<std::string>> by_id;
        for (const auto& r :
             rows("SELECT m.group_id, f.path FROM dup_members m JOIN files f ON f.id = m.file_id"))
            by_id[r[0].get<int64_t>()].insert(r[1].get<std::string>().substr(root.string().size() + 1));
        std::set<std::set<std::string>> out;
        for (auto& [id, g] : by_id) out.insert(g);
        return out;
    }

    json sql_before_cancel;
    std::string q(const std::string& name) { return "'" + (root / name).string() + "'"; }
};

using Names = std::set<std::set<std::string>>;

TEST_F(Dupes, GroupsCopiesAndKeepsTheirHashes) {
    write_pattern(root / "a/p", 5000, 1);
    write_pattern(root / "b/p", 5000, 1);
    write_pattern(root / "c/p", 5000, 1);
    write_pattern(root / "d/other", 5000, 2);  // same size, other bytes
    write_pattern(root / "big1", 300000, 3);
    write_pattern(root / "sub/big2", 300000, 3);
    write_pattern(root / "min1", 4096, 4);  // exactly the default minimum
    write_pattern(root / "min2", 4096, 4);
    write_pattern(root / "tiny1", 100, 5);
    write_pattern(root / "tiny2", 100, 5);
    write_pattern(root / "empty1", 0);
    write_pattern(root / "empty2", 0);

    json p = scan();
    EXPECT_EQ(p["phase"], "hashing");
    EXPECT_EQ(p["to_hash"], 8) << "4 of 5000 bytes, 2 of 300000, 2 of 4096";
    EXPECT_EQ(groups(), (Names{{"a/p", "b/p", "c/p"}, {"big1", "sub/big2"}, {"min1", "min2"}}));

    const std::string big = *dupes::file_full_hash((root / "big1").string());
    const std::string head_p = [&] {
        auto h = dupes::file_head((root / "a/p").string(), 5000);
        return dupes::hex(h->data(), h->size());
    }();
    auto g = rows("SELECT hash, size, count, wasted, user_count, user_wasted FROM dup_groups ORDER BY size");
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0][0].get<std::string>().size(), 32u);
    EXPECT_EQ(g[1], json::array({head_p, 5000, 3, 10000, 3, 10000}));
    EXPECT_EQ(g[2], json::array({big, 300000, 2, 300000, 2, 300000}));
    EXPECT_EQ(rows("SELECT count(*) FROM dup_groups g WHERE keeper NOT IN "
                   "(SELECT file_id FROM dup_members WHERE group_id = g.id)"),
              json::array({0}));

    // Heads for every candidate of up to 128 KiB that shares its first bytes with another of its
    // length (d/other does not); full hashes only above, read whole without a head up to 512 KiB.
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE length(head) = 16"), json::array({5}));
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE path LIKE '%big%' AND head IS NULL"),
              json::array({2}));
    EXPECT_EQ(rows("SELECT count(head), count(early) FROM hash_cache WHERE path LIKE '%/other'"),
              json::array({json::array({0, 1})}))
        << "d/other is remembered by its first bytes only";
    EXPECT_EQ(rows("SELECT hash FROM hash_cache WHERE hash IS NOT NULL ORDER BY path"),
              json::array({big, big}));
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE path LIKE '%tiny%' OR path LIKE '%empty%'"),
              json::array({0}));
    const double at = std::stod(rows("SELECT v FROM meta WHERE k = 'dupes_at'")[0].get<std::string>());
    EXPECT_NEAR(
        at, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), 60);

    // The minimum is inclusive: at 5000 the pair of 4096 bytes drops out.
    scan({{"dup_min_size", 5000}});
    EXPECT_EQ(groups(), (Names{{"a/p", "b/p", "c/p"}, {"big1", "sub/big2"}}));
    // With no minimum the small and even the empty files group.
    scan({{"dup_min_size", 0}});
    EXPECT_EQ(groups(), (Names{{"a/p", "b/p", "c/p"},
                               {"big1", "sub/big2"},
                               {"min1", "min2"},
                               {"tiny1", "tiny2"},
                               {"empty1", "empty2"}}));
}

TEST_F(Dupes, SameSizeFilesDifferingInTheMiddleStayApart) {
    // 100 KiB: the head covers the whole file. 1 MiB: the heads agree, the full hash decides.
    write_pattern(root / "k1", 102400, 7);
    write_pattern(root / "k2", 102400, 7);
    poke(root / "k2", 51200, 'M');
    write_pattern(root / "m1", 1048576, 8);
    write_pattern(root / "m2", 1048576, 8);
    write_pattern(root / "m3", 1048576, 8);
    poke(root / "m3", 524288, 'M');

    scan();
    EXPECT_EQ(groups(), (Names{{"m1", "m2"}}));
    auto heads = rows("SELECT DISTINCT head FROM hash_cache WHERE path IN (" + q("k1") + "," + q("k2") + ")");
    EXPECT_EQ(heads.size(), 2u);
    EXPECT_EQ(
        rows("SELECT count(DISTINCT head), count(DISTINCT hash) FROM hash_cache WHERE path LIKE '%/m_'"),
        json::array({json::array({1, 2})}));
    EXPECT_EQ(rows("SELECT hash FROM hash_cache WHERE path = " + q("m3")),
              json::array({*dupes::file_full_hash((root / "m3").string())}));
}

TEST_F(Dupes, HardLinksAreReadOnceAndNeverGroup) {
    write_pattern(root / "f", 200000, 9);
    fs::create_hard_link(root / "f", root / "f-link");
    write_pattern(root / "g", 8000, 10);
    fs::create_hard_link(root / "g", root / "g-link");
    write_pattern(root / "h", 8000, 10);  // a real copy of g

    json p = scan();
    auto got = groups();
    ASSERT_EQ(got.size(), 1u);
    const auto& only = *got.begin();
    EXPECT_EQ(only.size(), 2u);
    EXPECT_TRUE(only.count("h"));
    EXPECT_TRUE(only.count("g") != only.count("g-link")) << "one name of the linked file";
    EXPECT_EQ(p["to_hash"], 2) << "f alone in its size is not counted...";
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE path LIKE '%/f%'"), json::array({0}))
        << "...nor read: nothing of its length to compare it with";
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE path LIKE '%/g%'"), json::array({1}))
        << "the linked file is read under one name";
}

TEST_F(Dupes, WarmCacheIsTrustedUntilTheFileChanges) {
    write_pattern(root / "big1", 400000, 11);
    write_pattern(root / "big2", 400000, 11);
    write_pattern(root / "s1", 10000, 12);
    write_pattern(root / "s2", 10000, 12);
    scan();
    const Names both{{"big1", "big2"}, {"s1", "s2"}};
    ASSERT_EQ(groups(), both);
    const auto cache = rows("SELECT path, logical, modified, hash, hex(head) FROM hash_cache ORDER BY path");

    // Nothing changed: a second run takes every answer from the cache and rewrites nothing.
    scan();
    EXPECT_EQ(groups(), both);
    EXPECT_EQ(rows("SELECT path, logical, modified, hash, hex(head) FROM hash_cache ORDER BY path"), cache)
        << "nothing to rewrite";
    // Answers made up in the cache are taken as they are, without reading the files (which
    // would find them copies): big2's full hash, s2's first bytes and head.
    tu::sql(dbfile,
            "UPDATE hash_cache SET hash = '" + std::string(64, 'f') + "' WHERE path = " + q("big2") +
                "; UPDATE hash_cache SET head = zeroblob(16), early = zeroblob(16) WHERE path = " + q("s2"));
    scan();
    EXPECT_EQ(groups(), Names{}) << "the cache's answers decide";
    tu::sql(dbfile, "DELETE FROM hash_cache WHERE path IN (" + q("big2") + "," + q("s2") + ")");
    scan();
    ASSERT_EQ(groups(), both) << "the files are read again";

    // New bytes and a new modification time make the row stale: big2 is read again. It changes
    // in the middle only, so its head still agrees and only its full hash tells.
    poke(root / "big2", 200000, 'X');
    auto t = mtime_of(root / "big2");
    t.tv_sec += 10;
    set_mtime(root / "big2", t);
    scan();
    EXPECT_EQ(groups(), (Names{{"s1", "s2"}}));
    EXPECT_EQ(rows("SELECT hash FROM hash_cache WHERE path = " + q("big2")),
              json::array({*dupes::file_full_hash((root / "big2").string())}));

    // The cache is keyed by path: s2 under a new name, with a new first byte, is read again.
    poke(root / "s2", 0, 'X');
    fs::rename(root / "s2", root / "s3");
    scan();
    EXPECT_EQ(groups(), Names{});
    // s3 differs from s1 in its first byte, so it needs no head, only a row for those bytes;
    // s2's row stays. The big files were read whole, for their full hashes alone.
    EXPECT_EQ(rows("SELECT count(*), count(head) FROM hash_cache"), json::array({json::array({5, 2})}))
        << "rows are never deleted";
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE path = " + q("s2")), json::array({1}));
}

// A cache row was trusted while the length and modification time stayed: a copy written in
// place under its old length and time (a tag editor that keeps the time, a disk with whole
// seconds), or another file put in its place with them, still counted as a copy. A row now
// holds the change time and file number its file had when read, and either moving makes the
// file read again; a row written before they were kept is no answer for a file that has them.
TEST_F(Dupes, CacheRowsFollowTheChangeTimeAndFileNumber) {
    const struct {
        const char* dir;
        std::function<void(const fs::path& copy)> change;
        bool copies_after;
    } cases[] = {
        {"written_in_place",
         [](const fs::path& copy) {
             const auto t = mtime_of(copy);
             poke(copy, 4000, 'X');
             set_mtime(copy, t);
         },
         false},
        {"replaced",
         [this](const fs::path& copy) {
             const auto t = mtime_of(copy);
             write_pattern(copy.parent_path() / "other", 10000, 99);
             set_mtime(copy.parent_path() / "other", t);
             fs::rename(copy.parent_path() / "other", copy);
             // Only the file number tells: the row is given the new file's change time.
             tu::sql(dbfile, "UPDATE hash_cache SET changed = " + std::to_string(ctime_ns(copy)) +
                                 " WHERE path = '" + copy.string() + "'");
         },
         false},
        {"row_from_before",
         [this](const fs::path& copy) {
             // Were the row taken, its made-up digests would part the copies.
             tu::sql(dbfile,
                     "UPDATE hash_cache SET changed = NULL, ino = NULL, head = zeroblob(16), early = "
                     "zeroblob(16) WHERE path = '" +
                         copy.string() + "'");
         },
         true},
    };
    unsigned seed = 30;
    for (const auto& c : cases) {
        write_pattern(root / c.dir / "one", 10000, seed);
        write_pattern(root / c.dir / "two", 10000, seed++);
    }
    scan();
    for (const auto& c : cases) {
        const fs::path two = root / c.dir / "two";
        ASSERT_TRUE(groups().count({std::string(c.dir) + "/one", std::string(c.dir) + "/two"})) << c.dir;
        struct stat st {};
        ASSERT_EQ(::lstat(two.c_str(), &st), 0);
        EXPECT_EQ(rows("SELECT changed, ino FROM hash_cache WHERE path = '" + two.string() + "'"),
                  json::array({json::array({ctime_ns(two), int64_t(st.st_ino)})}))
            << c.dir;
        c.change(two);
    }
    scan();
    for (const auto& c : cases)
        EXPECT_EQ(groups().count({std::string(c.dir) + "/one", std::string(c.dir) + "/two"}),
                  c.copies_after ? 1u : 0u)
            << c.dir;
}

TEST_F(Dupes, AppOwnedCopiesCountApart) {
    write_pattern(root / "user/doc", 6000, 13);
    write_pattern(root / "tools/doc", 6000, 13);
    write_pattern(root / "tools/r1", 7000, 14);
    write_pattern(root / "tools/run2", 7000, 14);
    for (const char* name : {"tools/doc", "tools/r1", "tools/run2"})
        fs::permissions(root / name, fs::perms::owner_exec, fs::perm_options::add);

    scan();
    EXPECT_EQ(groups(), (Names{{"tools/doc", "user/doc"}, {"tools/r1", "tools/run2"}}));
    EXPECT_EQ(rows("SELECT g.size, g.count, g.wasted, g.user_count, g.user_wasted, k.path FROM dup_groups g "
                   "JOIN files k ON k.id = g.keeper ORDER BY g.size"),
              json::array({json::array({6000, 2, 6000, 1, 0, (root / "user/doc").string()}),
                           json::array({7000, 2, 7000, 0, 0, (root / "tools/r1").string()})}));
    EXPECT_EQ(rows("SELECT f.path, m.app_owned FROM dup_members m JOIN files f ON f.id = m.file_id "
                   "WHERE f.path LIKE '%doc' ORDER BY f.path"),
              json::array({json::array({(root / "tools/doc").string(), "Executable"}),
                           json::array({(root / "user/doc").string(), nullptr})}));
}

TEST_F(Dupes, RescanWithoutDupesLeavesNoMemberNamingAnotherFile) {
    // The writer replaces file rows and SQLite reuses their ids: a membership left behind
    // would name whatever file took the id.
    for (const char* name : {"a/x1", "a/x2", "b/x3"}) write_pattern(root / name, 9000, 15);
    for (const char* name : {"a/y1", "b/y2"}) write_pattern(root / name, 150000, 16);
    for (const char* name : {"b/z1", "b/z2"}) write_pattern(root / name, 7000, 17);
    scan();
    ASSERT_EQ(groups(), (Names{{"a/x1", "a/x2", "b/x3"}, {"a/y1", "b/y2"}, {"b/z1", "b/z2"}}));
    const std::set<std::string> old_paths = {"a/x1", "a/x2", "b/x3", "a/y1", "b/y2", "b/z1", "b/z2"};

    auto check = [&](const char* when) {
        for (const auto& g : groups()) {
            EXPECT_GE(g.size(), 2u) << when;
            for (const auto& name : g) EXPECT_TRUE(old_paths.count(name)) << when << ": " << name;
        }
        EXPECT_EQ(rows("SELECT count(*) FROM dup_members m LEFT JOIN files f ON f.id = m.file_id "
                       "JOIN dup_groups g ON g.id = m.group_id WHERE f.id IS NULL OR f.logical != g.size"),
                  json::array({0}))
            << when;
        EXPECT_EQ(rows("SELECT count(*) FROM dup_groups g WHERE count != (SELECT count(*) FROM dup_members "
                       "WHERE group_id = g.id) OR keeper NOT IN (SELECT file_id FROM dup_members WHERE "
                       "group_id = g.id)"),
                  json::array({0}))
            << when;
    };
    // Part of the tree: new files take the freed ids, one copy is gone.
    fs::remove(root / "a/x2");
    for (int i = 0; i < 5; ++i) write_pattern(root / ("a/new" + std::to_string(i)), 9000 + i, 20);
    scan({{"roots", {(root / "a").string()}}, {"dupes", false}});
    check("after a partial rescan");
    EXPECT_EQ(groups(), (Names{{"a/x1", "b/x3"}, {"a/y1", "b/y2"}, {"b/z1", "b/z2"}}))
        << "unchanged files keep their groups; the removed copy leaves its own";
    // The whole tree.
    scan({{"dupes", false}});
    check("after a whole rescan");
}

TEST_F(Dupes, CancelledRunStillReplacesTheGroups) {
    write_pattern(root / "c1", 5000, 18);
    write_pattern(root / "c2", 5000, 18);
    scan();
    ASSERT_EQ(groups().size(), 1u);
    sql_before_cancel = rows("SELECT v FROM meta WHERE k = 'dupes_at'");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto conn = db::open(dbfile);
    ASSERT_TRUE(conn) << conn.message();
    const std::atomic<bool> cancelled{true};
    dupes::Watch watch;
    watch.cancel = &cancelled;
    auto s = dupes::run(conn->get(), 4096, watch);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(groups(), Names{}) << "no head read after the cancel, so no group";
    EXPECT_NE(rows("SELECT v FROM meta WHERE k = 'dupes_at'"), sql_before_cancel);
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache"), json::array({2})) << "the cache keeps its rows";
}

TEST_F(Dupes, DatabaseErrorChangesNoGroup) {
    write_pattern(root / "e1", 5000, 19);
    write_pattern(root / "e2", 5000, 19);
    scan();
    const auto before = rows("SELECT * FROM dup_groups");
    ASSERT_EQ(before.size(), 1u);
    auto fails_keeping_groups = [&](const std::string& error) {
        auto conn = db::open(dbfile);
        ASSERT_TRUE(conn) << conn.message();
        auto s = dupes::run(conn->get(), 4096);
        ASSERT_FALSE(s);
        EXPECT_NE(s.message().find(error), std::string::npos) << s.message();
        EXPECT_EQ(rows("SELECT * FROM dup_groups"), before) << error;
        EXPECT_EQ(rows("SELECT count(*) FROM dup_members"), json::array({2})) << error;
    };

    // New copies, and a file of their length whose first byte differs, whose group cannot be
    // written. The row of what was read of r alone was written while the copies were read; the
    // copies' rows go with the failed groups.
    write_pattern(root / "q1", 7000, 31);
    write_pattern(root / "q2", 7000, 31);
    write_pattern(root / "r", 7000, 31);
    poke(root / "r", 0, 'M');
    scan({{"dupes", false}});
    tu::sql(
        dbfile,
        "CREATE TRIGGER no_groups BEFORE INSERT ON dup_groups BEGIN SELECT RAISE(ABORT, 'no new groups'); "
        "END;");
    fails_keeping_groups("no new groups");
    EXPECT_EQ(rows("SELECT path, head IS NULL, early IS NOT NULL FROM hash_cache WHERE path NOT LIKE '%/e_' "
                   "ORDER BY path"),
              json::array({json::array({(root / "r").string(), 1, 1})}));
    tu::sql(dbfile, "DROP TRIGGER no_groups;");
}

}  // namespace

TEST_F(Dupes, CopiesAroundTheHeadLengthGroup) {
    // Up to 131,072 bytes the head covers the whole file and stands for its hash; above, the
    // full hash decides. Copies of every length near that edge group, and a file of the same
    // length that differs in its middle byte stays apart.
    Names want;
    for (int64_t n : {131071, 131072, 131073}) {
        const std::string s = std::to_string(n);
        write_pattern(root / ("a" + s), n, 9);
        write_pattern(root / ("b" + s), n, 9);
        write_pattern(root / ("c" + s), n, 9);
        poke(root / ("c" + s), n / 2, 'M');
        want.insert({"a" + s, "b" + s});
    }
    scan();
    EXPECT_EQ(groups(), want);
}

TEST_F(Dupes, EarlyByteFilterFindsTheSameGroups) {
    // Files of one length that differ only in their first byte, their 5,000th or their last.
    Names want;
    for (int64_t n : {10000, 300000}) {
        const std::string s = std::to_string(n);
        for (const char* name : {"a", "a2", "first", "first2", "fifth", "last", "lone"})
            write_pattern(root / (name + s), n, 21);
        for (const char* name : {"first", "first2"}) poke(root / (name + s), 0, 'M');
        poke(root / ("fifth" + s), 4999, 'M');
        poke(root / ("last" + s), n - 1, 'M');
        poke(root / ("lone" + s), 1, 'M');
        want.insert({"a" + s, "a2" + s});
        want.insert({"first" + s, "first2" + s});
    }
    scan();
    EXPECT_EQ(groups(), want);
    const auto with_filter = rows("SELECT hash, size, count, keeper FROM dup_groups ORDER BY hash");
    EXPECT_EQ(rows("SELECT count(head), count(early) FROM hash_cache WHERE path LIKE '%/lone%'"),
              json::array({json::array({0, 2})}))
        << "a file whose first bytes no other file of its length shares is never read further";

    tu::sql(dbfile, "DELETE FROM hash_cache; DELETE FROM dup_members; DELETE FROM dup_groups;");
    dupes::set_early_filter(false);
    auto conn = db::open(dbfile);
    ASSERT_TRUE(conn) << conn.message();
    auto s = dupes::run(conn->get(), 4096);
    dupes::set_early_filter(true);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(groups(), want);
    EXPECT_EQ(rows("SELECT hash, size, count, keeper FROM dup_groups ORDER BY hash"), with_filter);
    EXPECT_EQ(rows("SELECT count(head) FROM hash_cache WHERE path LIKE '%/lone%'"), json::array({2}));
}

TEST_F(Dupes, UnchangedGroupsKeepTheirIds) {
    for (const char* name : {"p1", "p2"}) write_pattern(root / name, 6000, 22);
    for (const char* name : {"q1", "q2", "q3"}) write_pattern(root / name, 7000, 23);
    scan();
    ASSERT_EQ(groups(), (Names{{"p1", "p2"}, {"q1", "q2", "q3"}}));
    // An id no rebuild would give: the group of the pair must come through the rescan with it.
    tu::sql(dbfile,
            "UPDATE dup_members SET group_id = 100 WHERE group_id = (SELECT id FROM dup_groups WHERE size = "
            "6000); UPDATE dup_groups SET id = 100 WHERE size = 6000;");
    const auto p_before = rows("SELECT * FROM dup_groups WHERE id = 100");
    fs::remove(root / "q3");
    write_pattern(root / "r1", 8000, 24);
    write_pattern(root / "r2", 8000, 24);
    scan();
    EXPECT_EQ(groups(), (Names{{"p1", "p2"}, {"q1", "q2"}, {"r1", "r2"}}));
    EXPECT_EQ(rows("SELECT * FROM dup_groups WHERE id = 100"), p_before);
    EXPECT_EQ(rows("SELECT count(*) FROM dup_members WHERE group_id = 100"), json::array({2}));
    EXPECT_EQ(rows("SELECT size, count, wasted FROM dup_groups ORDER BY size"),
              json::parse("[[6000, 2, 6000], [7000, 2, 7000], [8000, 2, 8000]]"));
}

TEST_F(Dupes, FirstBytesAreRememberedUntilTheFileChanges) {
    // Two files of one length that differ in their first byte: neither needs a head.
    write_pattern(root / "a", 20000, 25);
    write_pattern(root / "b", 20000, 25);
    poke(root / "b", 0, 'M');
    scan();
    EXPECT_EQ(groups(), Names{});
    EXPECT_EQ(rows("SELECT count(head), count(early) FROM hash_cache"), json::array({json::array({0, 2})}));

    // b becomes a copy of a under its old modification time, and its row is given b's new change
    // time: a second run must take its first bytes from the cache (reading them would group the
    // two) and read nothing else.
    const auto t = mtime_of(root / "b");
    write_pattern(root / "b", 20000, 25);
    set_mtime(root / "b", t);
    tu::sql(dbfile, "UPDATE hash_cache SET changed = " + std::to_string(ctime_ns(root / "b")) +
                        " WHERE path = " + q("b"));
    const auto cache = rows("SELECT path, hex(early), head FROM hash_cache ORDER BY path");
    scan();
    EXPECT_EQ(groups(), Names{});
    EXPECT_EQ(rows("SELECT path, hex(early), head FROM hash_cache ORDER BY path"), cache)
        << "nothing to rewrite";

    // A new copy of a: its first bytes are read and match a's remembered ones, so both get
    // heads and group; b stays apart by what the cache says of it.
    write_pattern(root / "c", 20000, 25);
    scan();
    EXPECT_EQ(groups(), (Names{{"a", "c"}}));
    EXPECT_EQ(
        rows("SELECT path, head IS NOT NULL, early = (SELECT early FROM hash_cache WHERE path = " + q("a") +
             ") FROM hash_cache ORDER BY path"),
        json::array({json::array({(root / "a").string(), 1, 1}), json::array({(root / "b").string(), 0, 0}),
                     json::array({(root / "c").string(), 1, 1})}));

    // A new modification time makes b's row stale: b is read again and joins the group.
    auto later = t;
    later.tv_sec += 10;
    set_mtime(root / "b", later);
    scan();
    EXPECT_EQ(groups(), (Names{{"a", "b", "c"}}));
}

// A home and a backup disk on a file system of its own, scanned as two roots: the home's
// photo twice, the same bytes twice on the disk, a photo of the home with its only copy on
// the disk, and a pair that only the disk holds.
class DupesOnTwoDisks : public Dupes {
  protected:
    void SetUp() override {
        Dupes::SetUp();
        disk = std::make_unique<tu::OtherFileSystem>("PHOTOS_BACKUP");
        if (disk->path().empty()) GTEST_SKIP() << disk->why();
        backup = disk->path();
        write_pattern(root / "Pictures/a.CR2", SIZE, 1);
        write_pattern(root / "Exports/a.CR2", SIZE, 1);
        write_pattern(backup / "2019/a.CR2", SIZE, 1);
        write_pattern(backup / "old/a.CR2", SIZE, 1);
        write_pattern(root / "Pictures/b.CR2", SIZE + 1, 2);
        write_pattern(backup / "2019/b.CR2", SIZE + 1, 2);
        write_pattern(backup / "2020/c.CR2", SIZE + 2, 3);
        write_pattern(backup / "2021/c.CR2", SIZE + 2, 3);
    }
    void TearDown() override { disk.reset(); }

    json scan_both() { return scan({{"roots", {root.string(), backup.string()}}}); }

    // A path as "home/…" or "disk/…".
    std::string named(const std::string& path) const {
        if (path.rfind(root.string() + "/", 0) == 0) return "home/" + path.substr(root.string().size() + 1);
        if (path.rfind(backup.string() + "/", 0) == 0)
            return "disk/" + path.substr(backup.string().size() + 1);
        return path;
    }

    Names both_groups() {
        std::map<int64_t, std::set<std::string>> by_id;
        for (const auto& r :
             rows("SELECT m.group_id, f.path FROM dup_members m JOIN files f ON f.id = m.file_id"))
            by_id[r[0].get<int64_t>()].insert(named(r[1].get<std::string>()));
        Names out;
        for (auto& [id, g] : by_id) out.insert(g);
        return out;
    }

    // The groups this run must find: each disk's own copies, nothing across.
    static Names per_disk() {
        return {{"home/Exports/a.CR2", "home/Pictures/a.CR2"},
                {"disk/2019/a.CR2", "disk/old/a.CR2"},
                {"disk/2020/c.CR2", "disk/2021/c.CR2"}};
    }

    static constexpr size_t SIZE = 150000;  // above the clean-up's smallest candidate
    std::unique_ptr<tu::OtherFileSystem> disk;
    fs::path backup;
};

TEST_F(DupesOnTwoDisks, GroupsFormWithinOneFileSystem) {
    json p = scan_both();
    EXPECT_EQ(p["to_hash"], 6) << "b.CR2's length occurs once on each disk: neither is read";
    EXPECT_EQ(both_groups(), per_disk());
    EXPECT_EQ(rows("SELECT count(*) FROM hash_cache WHERE path LIKE '%/b.CR2'"), json::array({0}));
    // The same bytes make a group on each disk, under hashes of their own.
    EXPECT_EQ(rows("SELECT count(DISTINCT hash) FROM dup_groups WHERE size = " + std::to_string(SIZE)),
              json::array({2}));

    // What the figures and the clean-up take from the groups: one extra copy per group, the
    // home's own photo never the "extra copy" of the disk's.
    const json overview = EXPECT_REPLY_OK(tu::query({{"op", "overview"}}));
    EXPECT_EQ(overview["dupGroups"], 3);
    EXPECT_EQ(overview["dupWasted"], 3 * SIZE + 2);
    const json dups = EXPECT_REPLY_OK(tu::query({{"op", "dups"}, {"scope", "user"}}));
    EXPECT_EQ(dups["totalWasted"], 3 * SIZE + 2);
    const auto allocated = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return int64_t(st.st_blocks) * 512;
    };
    EXPECT_EQ(dups["trashableBytes"], allocated(root / "Exports/a.CR2") + allocated(backup / "old/a.CR2") +
                                          allocated(backup / "2021/c.CR2"));
    std::set<std::string> copies;
    const json listed = EXPECT_REPLY_OK(tu::query({{"op", "candidates"}, {"pile", "copies"}}));
    for (const auto& r : listed["rows"]) copies.insert(named(r["path"]));
    ASSERT_EQ(copies.size(), 3u) << "one of each pair";
    EXPECT_FALSE(copies.count("home/Pictures/b.CR2")) << "its only copy is on the backup disk";
    EXPECT_EQ(copies.count("home/Pictures/a.CR2") + copies.count("home/Exports/a.CR2"), 1u);
    EXPECT_EQ(copies.count("disk/2019/a.CR2") + copies.count("disk/old/a.CR2"), 1u);
}

TEST_F(DupesOnTwoDisks, GroupsAcrossDisksOfAnOlderIndexGo) {
    scan_both();
    ASSERT_EQ(both_groups(), per_disk());
    // A group as earlier passes made it: b.CR2 of the home with its copy on the disk.
    const auto cross = [&] {
        const std::string size = std::to_string(SIZE + 1);
        const std::string files = " FROM files WHERE path IN (" + q("Pictures/b.CR2") + ", '" +
                                  (backup / "2019/b.CR2").string() + "')";
        tu::sql(dbfile,
                "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) "
                "SELECT 900, 'older', " +
                    size + ", 2, " + size + ", min(id), 2, " + size + files + ";" +
                    "INSERT INTO dup_members(group_id, file_id) SELECT 900, id" + files + ";");
    };
    cross();
    const json ids = rows("SELECT id FROM dup_groups WHERE id <> 900 ORDER BY id");
    Names with_cross = per_disk();
    with_cross.insert({"disk/2019/b.CR2", "home/Pictures/b.CR2"});
    ASSERT_EQ(both_groups(), with_cross);

    // Opening an index made before groups kept to one disk drops it and leaves the others as
    // they were.
    tu::sql(dbfile, "DELETE FROM meta WHERE k = 'dupes_per_device_v1'");
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    EXPECT_EQ(both_groups(), per_disk());
    EXPECT_EQ(rows("SELECT id FROM dup_groups ORDER BY id"), ids);
    EXPECT_EQ(rows("SELECT count(*) FROM dup_members WHERE group_id = 900"), json::array({0}));

    // The next duplicate pass drops one as well (the index was opened once since).
    cross();
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    ASSERT_EQ(both_groups(), with_cross) << "the step runs once";
    scan_both();
    EXPECT_EQ(both_groups(), per_disk());
    EXPECT_EQ(EXPECT_REPLY_OK(tu::query({{"op", "overview"}}))["dupWasted"], 3 * SIZE + 2);
}

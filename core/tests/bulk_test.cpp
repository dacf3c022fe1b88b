// The bulk folder listing: entry kinds and metadata against lstat, links never
// followed, odd names kept as raw bytes, listing errors and the test hooks; and the plain
// answers of the library's public header, made from it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bulk/list.h"
#include "corvane_bulk.h"
#include "test_util.h"
#include "util/utf8.h"

namespace {

// The build runs this program a second time with CV_TEST_FSTATAT set: every listing then
// reads its entries through the fstatat fallback.
[[maybe_unused]] const bool FSTATAT_PASS = [] {
    if (std::getenv("CV_TEST_FSTATAT")) bulk::set_status_call(bulk::StatusCall::fstatat);
    return true;
}();

using bulk::Kind;
using std::string;

// Removes the hooks when a test ends, even when it fails half-way.
struct HookGuard {
    ~HookGuard() {
        bulk::set_fail_hook(nullptr);
        bulk::set_entry_fail_hook(nullptr);
    }
};

std::map<string, const bulk::Entry*> by_name(const std::vector<bulk::Entry>& entries) {
    std::map<string, const bulk::Entry*> m;
    for (auto& e : entries) EXPECT_TRUE(m.emplace(e.name, &e).second) << "listed twice: " << e.name;
    return m;
}

using testutil::set_times;

// Checks one entry's metadata against lstat of its path.
void expect_matches_lstat(const string& path, const bulk::Meta& m) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(m.dev, static_cast<int64_t>(st.st_dev)) << path;
    EXPECT_EQ(m.ino, st.st_ino) << path;
    EXPECT_EQ(m.nlink, st.st_nlink) << path;
    EXPECT_EQ(m.mode, st.st_mode & 07777) << path;
    EXPECT_EQ(m.flags, 0u) << path;
    EXPECT_DOUBLE_EQ(m.modified, st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9) << path;
    EXPECT_DOUBLE_EQ(m.accessed, st.st_atim.tv_sec + st.st_atim.tv_nsec / 1e9) << path;
    if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(m.kind, Kind::file) << path;
        EXPECT_EQ(m.logical, static_cast<uint64_t>(st.st_size)) << path;
        EXPECT_EQ(m.alloc, static_cast<uint64_t>(st.st_blocks) * 512) << path;
    } else {
        EXPECT_EQ(m.kind, S_ISDIR(st.st_mode) ? Kind::folder : Kind::other) << path;
        EXPECT_EQ(m.logical, 0u) << path;
        EXPECT_EQ(m.alloc, 0u) << path;
    }
}

// A folder with one of each kind of entry the walker meets.
struct Tree {
    testutil::TempDir dir;
    string bad_name = string("caf\xe9-latin1.txt");

    Tree() {
        testutil::write_file(dir.file("a.txt"), 10000);
        testutil::write_file(dir.file("sub/inner.txt"), 10);
        testutil::write_file(dir.file("empty"), 0);
        link(dir.file("a.txt").c_str(), dir.file("hard").c_str());
        symlink("sub", dir.file("to-sub").c_str());
        symlink("nowhere", dir.file("dangling").c_str());
        mkfifo(dir.file("pipe").c_str(), 0600);
        int fd = open(dir.file(bad_name).c_str(), O_CREAT | O_WRONLY, 0755);
        close(fd);
        // Sparse: 8 MiB long with one byte written in the middle.
        fd = open(dir.file("sparse").c_str(), O_CREAT | O_WRONLY, 0640);
        EXPECT_EQ(ftruncate(fd, 8 << 20), 0);
        EXPECT_EQ(pwrite(fd, "x", 1, 4 << 20), 1);
        close(fd);
        chmod(dir.file("a.txt").c_str(), 0751);
        set_times(dir.file("a.txt"), 1600000000.5, 1500000000.25);
    }
};

TEST(BulkList, ListsEveryEntryWithItsMetadata) {
    Tree t;
    auto r = bulk::list(t.dir.str());
    ASSERT_TRUE(r.ok()) << r.message();
    auto m = by_name(*r);
    EXPECT_EQ(m.size(), 9u);  // no "." or ".."
    EXPECT_FALSE(m.count(".") || m.count(".."));
    for (auto& [name, e] : m) {
        ASSERT_TRUE(e->meta.ok()) << name << ": " << e->meta.message();
        expect_matches_lstat(t.dir.file(name), e->meta.value());
    }

    const bulk::Meta& a = m["a.txt"]->meta.value();
    EXPECT_EQ(a.kind, Kind::file);
    EXPECT_EQ(a.logical, 10000u);
    EXPECT_DOUBLE_EQ(a.modified, 1500000000.25);
    EXPECT_DOUBLE_EQ(a.accessed, 1600000000.5);
    EXPECT_EQ(a.nlink, 2u);
    EXPECT_EQ(a.mode, 0751u);

    // A hard link is the same file: same device and number.
    const bulk::Meta& hard = m["hard"]->meta.value();
    EXPECT_EQ(hard.dev, a.dev);
    EXPECT_EQ(hard.ino, a.ino);

    EXPECT_EQ(m["sub"]->meta->kind, Kind::folder);
    // Links, working or dangling, and pipes are "other": never followed.
    EXPECT_EQ(m["to-sub"]->meta->kind, Kind::other);
    EXPECT_EQ(m["dangling"]->meta->kind, Kind::other);
    EXPECT_EQ(m["pipe"]->meta->kind, Kind::other);

    const bulk::Meta& empty = m["empty"]->meta.value();
    EXPECT_EQ(empty.logical, 0u);
    EXPECT_EQ(empty.alloc, 0u);

    const bulk::Meta& sparse = m["sparse"]->meta.value();
    EXPECT_EQ(sparse.logical, 8u << 20);
    EXPECT_GT(sparse.alloc, 0u);
    EXPECT_LT(sparse.alloc, sparse.logical);

    // The odd name comes back byte for byte, so the walker can tell it is not UTF-8.
    ASSERT_TRUE(m.count(t.bad_name));
    EXPECT_FALSE(util::valid_utf8(m[t.bad_name]->name));

    // The creation time is the earlier of the birth and the modification time: a.txt, born
    // today with its modification time set back to 2017 as a copy keeps it, was created in
    // 2017. Without a birth time (fstatat, or a file system keeping none) it is the
    // modification time.
    EXPECT_DOUBLE_EQ(a.created, 1500000000.25);
    for (const char* name : {"empty", "a.txt", "sub", "to-sub"}) {
        const bulk::Meta& meta = m[name]->meta.value();
        struct statx sx;
        ASSERT_EQ(
            statx(AT_FDCWD, t.dir.file(name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx),
            0);
        const double mtime = sx.stx_mtime.tv_sec + sx.stx_mtime.tv_nsec / 1e9;
        if ((sx.stx_mask & STATX_BTIME) && bulk::status_call() == bulk::StatusCall::statx)
            EXPECT_DOUBLE_EQ(meta.created, std::min(sx.stx_btime.tv_sec + sx.stx_btime.tv_nsec / 1e9, mtime))
                << name;
        else
            EXPECT_DOUBLE_EQ(meta.created, mtime) << name;
    }
}

TEST(BulkList, EmptyFolderIsAnEmptyList) {
    testutil::TempDir d;
    auto r = bulk::list(d.str());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r->empty());
}

TEST(BulkList, FolderThatCannotBeListedGivesTheSystemError) {
    Tree t;
    struct Case {
        string path;
        bulk::Link link;
        int err;
    };
    const Case cases[] = {
        {t.dir.file("missing"), bulk::Link::no_follow, ENOENT},
        {t.dir.file("a.txt"), bulk::Link::no_follow, ENOTDIR},
        {t.dir.file("a.txt"), bulk::Link::follow, ENOTDIR},
        {t.dir.file("dangling"), bulk::Link::follow, ENOENT},
    };
    for (const Case& c : cases) {
        auto r = bulk::list(c.path, c.link);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.message(), string(strerror(c.err)) + " (os error " + std::to_string(c.err) + ")");
    }
    EXPECT_EQ(bulk::os_error(ENOENT), "No such file or directory (os error 2)");

    // A link to a folder is refused unless the caller asks to follow it (a root may be one).
    auto refused = bulk::list(t.dir.file("to-sub"));
    EXPECT_FALSE(refused.ok());
    auto followed = bulk::list(t.dir.file("to-sub"), bulk::Link::follow);
    ASSERT_TRUE(followed.ok()) << followed.message();
    ASSERT_EQ(followed->size(), 1u);
    EXPECT_EQ((*followed)[0].name, "inner.txt");
}

TEST(BulkList, FailHookFailsOnlyTheChosenFolder) {
    HookGuard guard;
    Tree t;
    string target = t.dir.file("sub");
    bulk::set_fail_hook([target](std::string_view p) { return p == target ? EACCES : 0; });

    auto r = bulk::list(target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Permission denied (os error 13)");
    // The folder is still listed in its parent, as an unreadable folder would be.
    auto parent = bulk::list(t.dir.str());
    ASSERT_TRUE(parent.ok()) << parent.message();
    auto m = by_name(*parent);
    ASSERT_TRUE(m.count("sub"));
    EXPECT_EQ(m["sub"]->meta->kind, Kind::folder);

    bulk::set_fail_hook(nullptr);
    EXPECT_TRUE(bulk::list(target).ok());
}

TEST(BulkList, ReaddirFallbackGivesTheSameListing) {
    HookGuard guard;
    Tree t;
    auto bulk_read = bulk::list(t.dir.str());
    ASSERT_TRUE(bulk_read.ok());
    for (int err : {EINVAL, EOPNOTSUPP, ENOSYS}) {
        bulk::set_fail_hook([err](std::string_view) { return err; });
        auto fallback = bulk::list(t.dir.str());
        ASSERT_TRUE(fallback.ok()) << err << ": " << fallback.message();
        auto a = by_name(*bulk_read), b = by_name(*fallback);
        ASSERT_EQ(a.size(), b.size()) << err;
        for (auto& [name, e] : a) {
            ASSERT_TRUE(b.count(name)) << name;
            const bulk::Meta &x = e->meta.value(), &y = b[name]->meta.value();
            EXPECT_EQ(x.kind, y.kind) << name;
            EXPECT_EQ(x.dev, y.dev) << name;
            EXPECT_EQ(x.ino, y.ino) << name;
            EXPECT_EQ(x.alloc, y.alloc) << name;
            EXPECT_EQ(x.logical, y.logical) << name;
            EXPECT_EQ(x.modified, y.modified) << name;
            EXPECT_EQ(x.created, y.created) << name;
            EXPECT_EQ(x.nlink, y.nlink) << name;
            EXPECT_EQ(x.mode, y.mode) << name;
        }
    }
}

TEST(BulkList, EntryHookFailsOneEntryOnly) {
    HookGuard guard;
    Tree t;
    string victim = t.dir.file("a.txt");
    bulk::set_entry_fail_hook([victim](std::string_view p) { return p == victim ? ENOENT : 0; });
    auto r = bulk::list(t.dir.str());
    ASSERT_TRUE(r.ok()) << r.message();
    auto m = by_name(*r);
    ASSERT_FALSE(m["a.txt"]->meta.ok());
    EXPECT_EQ(m["a.txt"]->meta.message(), "No such file or directory (os error 2)");
    EXPECT_TRUE(m["hard"]->meta.ok());
    EXPECT_TRUE(m["sub"]->meta.ok());

    // Entries of "/" are named without a doubled slash.
    std::vector<string> seen;
    bulk::set_entry_fail_hook([&seen](std::string_view p) {
        if (seen.size() < 3) seen.emplace_back(p);
        return 0;
    });
    ASSERT_TRUE(bulk::list("/", bulk::Link::follow).ok());
    ASSERT_FALSE(seen.empty());
    for (auto& p : seen) EXPECT_TRUE(p.starts_with("/") && !p.starts_with("//")) << p;
}

TEST(BulkList, FolderLargerThanOneReadBuffer) {
    // About 9000 entries of ~90 bytes each need several getdents64 calls.
    testutil::TempDir d;
    const int count = 9000;
    const string pad(64, 'n');
    for (int i = 0; i < count; ++i) {
        int fd = open(d.file(pad + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // Several threads at once, each with its own read buffer.
    std::vector<std::vector<string>> names(4);
    std::vector<std::thread> threads;
    for (auto& out : names)
        threads.emplace_back([&d, &out] {
            auto r = bulk::list(d.str());
            if (!r.ok()) return;
            for (auto& e : *r)
                if (e.meta.ok() && e.meta->kind == Kind::file) out.push_back(e.name);
        });
    for (auto& th : threads) th.join();
    for (auto& out : names) {
        ASSERT_EQ(out.size(), static_cast<size_t>(count));
        std::sort(out.begin(), out.end());
        EXPECT_EQ(std::unique(out.begin(), out.end()), out.end());
        EXPECT_TRUE(std::binary_search(out.begin(), out.end(), pad + "0"));
        EXPECT_TRUE(std::binary_search(out.begin(), out.end(), pad + std::to_string(count - 1)));
    }
}

// The public header's answers carry what the listing gave: every name or only the valid
// UTF-8 ones, no status for an entry whose status failed, nothing for a folder that cannot
// be listed, and a link's own status.
TEST(BulkEntries, AnswersAsTheListingDoes) {
    HookGuard guard;
    Tree t;
    const string victim = t.dir.file("empty");
    bulk::set_entry_fail_hook([victim](std::string_view p) { return p == victim ? EIO : 0; });

    struct Case {
        bulk::Names names;
        size_t count;
        bool has_bad_name;
    };
    for (const Case& c : {Case{bulk::Names::any, 9, true}, Case{bulk::Names::valid_utf8, 8, false}}) {
        auto listed = bulk::entries(t.dir.str(), bulk::Link::no_follow, c.names);
        ASSERT_TRUE(listed.has_value());
        std::map<string, const bulk::Listed*> m;
        for (const bulk::Listed& e : *listed) m.emplace(e.name, &e);
        EXPECT_EQ(m.size(), c.count);
        EXPECT_EQ(m.count(t.bad_name), c.has_bad_name ? 1u : 0u);
        ASSERT_TRUE(m.count("empty") && m.count("a.txt") && m.count("to-sub"));
        EXPECT_FALSE(m["empty"]->meta.has_value());
        ASSERT_TRUE(m["a.txt"]->meta.has_value());
        expect_matches_lstat(t.dir.file("a.txt"), *m["a.txt"]->meta);
        ASSERT_TRUE(m["to-sub"]->meta.has_value());
        EXPECT_EQ(m["to-sub"]->meta->kind, Kind::other);
    }

    // A link to a folder is listed only when it may be followed; a missing folder never.
    EXPECT_FALSE(bulk::entries(t.dir.file("to-sub")).has_value());
    auto through = bulk::entries(t.dir.file("to-sub"), bulk::Link::follow);
    ASSERT_TRUE(through.has_value());
    ASSERT_EQ(through->size(), 1u);
    EXPECT_EQ(through->front().name, "inner.txt");
    EXPECT_FALSE(bulk::entries(t.dir.file("missing"), bulk::Link::follow).has_value());

    auto link = bulk::status_of(t.dir.file("to-sub"));
    ASSERT_TRUE(link.has_value());
    expect_matches_lstat(t.dir.file("to-sub"), *link);
    EXPECT_FALSE(bulk::status_of(t.dir.file("missing")).has_value());
}

}  // namespace

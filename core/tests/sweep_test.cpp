// A pass that reads every file (a backup, an indexer, a virus scan) is no use of them: each read
// moved the file's access time, and the next scan took every file of the home for one opened
// minutes ago, so Clean Up lost its old files. The sweeps are told from the files' access times,
// kept in the index for later scans, and a file opened outside them still counts as used.
#include "lastused/sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lastused/recent.h"
#include "lastused/usage.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace sweeps_test {

constexpr double DAY = 86400;

// `n` files of folder `folder`, their access times from `from` on, `step` seconds apart.
void add_reads(std::vector<lastused::Seen>& out, uint32_t folder, size_t n, double from, double step,
               bool moved) {
    for (size_t i = 0; i < n; ++i) out.push_back({folder, from + static_cast<double>(i) * step, moved});
}

}  // namespace sweeps_test

using sweeps_test::add_reads;
using sweeps_test::DAY;

// The folders: 0 the home, 1 Music below it, 2 Documents below it, 3 Music/Albums.
TEST(Sweeps, ARunOfMovedAccessTimesOverMostOfAFolderIsASweep) {
    const std::vector<lastused::Folder> folders = {
        {"/h", 0}, {"/h/Music", 0}, {"/h/Documents", 0}, {"/h/Music/Albums", 1}};
    const double t = 1.7e9;
    struct Case {
        const char* what;
        std::vector<lastused::Seen> files;
        std::map<std::string, std::vector<lastused::Window>> want;
    };
    std::vector<Case> cases;
    {
        Case k{"the whole home read in ten minutes, a second apart at most", {}, {}};
        add_reads(k.files, 1, 80, t, 1, true);
        add_reads(k.files, 3, 80, t + 80, 1, true);
        add_reads(k.files, 2, 80, t + 160, 1, true);
        k.want["/h"] = {{t, t + 239}};
        cases.push_back(std::move(k));
    }
    {
        Case k{"only Music read, its Albums among it; Documents as they were", {}, {}};
        add_reads(k.files, 1, 60, t, 2, true);
        add_reads(k.files, 3, 60, t + 120, 2, true);
        add_reads(k.files, 2, 200, t - 90 * DAY, 3600, false);
        k.want["/h/Music"] = {{t, t + 238}};
        cases.push_back(std::move(k));
    }
    {
        Case k{"files opened here and there, an hour apart", {}, {}};
        add_reads(k.files, 2, 300, t, 3600, true);
        cases.push_back(std::move(k));
    }
    {
        Case k{"a pause longer than a sweep's splits it: neither half holds most of the home", {}, {}};
        const double later = t + 100 + lastused::SWEEP_GAP_SECONDS + 1;
        add_reads(k.files, 1, 50, t, 1, true);
        add_reads(k.files, 2, 50, t + 50, 1, true);
        add_reads(k.files, 1, 50, later, 1, true);
        add_reads(k.files, 2, 50, later + 50, 1, true);
        cases.push_back(std::move(k));
    }
    {
        Case k{"half of each folder is no more than half", {}, {}};
        add_reads(k.files, 1, 50, t, 1, true);
        add_reads(k.files, 2, 50, t + 50, 1, true);
        add_reads(k.files, 1, 50, t - DAY, 0, false);
        add_reads(k.files, 2, 50, t - DAY, 0, false);
        cases.push_back(std::move(k));
    }
    {
        Case k{"a home too small to tell a sweep from someone opening its files", {}, {}};
        add_reads(k.files, 2, lastused::SWEEP_MIN_FILES - 1, t, 1, true);
        cases.push_back(std::move(k));
    }
    {
        Case k{"times that did not move are no sweep, however close", {}, {}};
        add_reads(k.files, 2, 300, t, 1, false);
        cases.push_back(std::move(k));
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(lastused::find_sweeps(folders, k.files).by_folder, k.want);
    }
}

TEST(Sweeps, ATimeIsSweptOnlyInsideAWindowOverAFolderHoldingTheFile) {
    lastused::Sweeps s;
    s.by_folder["/h/Music"] = {{100, 200}, {1000, 1000}};
    struct Case {
        const char* path;
        double at;
        bool swept;
    } cases[] = {
        {"/h/Music/a.flac", 100, true},     {"/h/Music/x/b.flac", 200, true}, {"/h/Music/a.flac", 1000, true},
        {"/h/Music/a.flac", 99.5, false},   {"/h/Music/a.flac", 201, false},  {"/h/Music/a.flac", 500, false},
        {"/h/Musicals/a.flac", 150, false}, {"/h/a.flac", 150, false},
    };
    for (const Case& k : cases) EXPECT_EQ(s.swept(k.path, k.at), k.swept) << k.path << " at " << k.at;
    lastused::Sweeps everywhere;
    everywhere.by_folder["/"] = {{100, 200}};
    EXPECT_TRUE(everywhere.swept("/h/a.flac", 150));
}

// A swept access time is no use: the last use stays the one held before; outside the sweep the
// access time still is one.
TEST(Sweeps, ASweptAccessTimeLeavesTheLastUseAsItWas) {
    tu::TempDir dir;
    tu::ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    const std::string f = dir.file("take.wav");
    tu::write_file(f, 100);
    const double now = static_cast<double>(time(nullptr));
    tu::set_times(f, now + DAY, now - 400 * DAY);  // read after its birth
    const auto recent = lastused::load();
    lastused::Sweeps s;
    s.by_folder[dir.str()] = {{now + DAY - 10, now + DAY + 10}};
    const lastused::Usage prior{now - 200 * DAY, std::nullopt};
    EXPECT_EQ(lastused::usage(*recent, f, s, prior).last_used, prior.last_used);
    EXPECT_EQ(lastused::usage(*recent, f, s, {}).last_used, std::nullopt);
    EXPECT_EQ(lastused::usage(*recent, f, {}, prior).last_used, now + DAY);
    s.by_folder[dir.str()] = {{now, now + 10}};
    EXPECT_EQ(lastused::usage(*recent, f, s, prior).last_used, now + DAY);
}

namespace sweeps_test {

// A home on a file system of its own: an ext4 image whose inodes are too small for birth times,
// so that access times set back and files read for real are told as on a home of files that
// arrived long ago (a file's read within a minute of its birth is its arrival, never a use).
// Mounting the image needs root.
class SweptHome : public tu::ScanFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image through a loop device needs root";
        if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "this system has no loop devices";
        tu::ScanFixture::SetUp();
        const std::string image = dir.file("home.img");
        tu::write_file(image, 0);
        fs::resize_file(image, 64u << 20);
        if (!tu::run_tool({"mkfs.ext4", "-q", "-F", "-I", "128", "-N", "4096", image}))
            GTEST_SKIP() << "mkfs.ext4 could not make an image";
        top = dir.path() / "disk";
        fs::create_directories(top);
        if (!tu::run_tool({"mount", "-o", "loop,relatime", image, top.string()}))
            GTEST_SKIP() << "the image could not be mounted through a loop device";
        mounted = true;
        home = top / "home";
        struct statvfs v {};
        if (::statvfs(top.c_str(), &v) != 0 || (v.f_flag & ST_NOATIME))
            GTEST_SKIP() << "the image is mounted noatime: reads move no access time";
        // Many small files, a few large enough to get a last use, all written long ago and last
        // read a year or two ago, each on a day of its own.
        for (int i = 0; i < 150; ++i)
            all.push_back(home / (i % 2 ? "Documents" : "Music/Albums") /
                          ("part " + std::to_string(i) + ".txt"));
        for (const char* big : {"Downloads/session.tar.gz", "Music/Albums/take1.flac",
                                "Music/Albums/take2.flac", "Documents/scan.pdf", "Documents/draft.odt"}) {
            large.push_back(home / big);
            all.push_back(home / big);
        }
        const double now = static_cast<double>(time(nullptr));
        written = now - 900 * DAY;
        for (size_t i = 0; i < all.size(); ++i) {
            const fs::path& p = all[i];
            tu::write_file(p, std::find(large.begin(), large.end(), p) != large.end() ? 4000000 : 2000);
            tu::set_times(p.string(), now - 700 * DAY + static_cast<double>(i) * DAY, written);
        }
        if (access_time(all[0]) != static_cast<time_t>(now - 700 * DAY))
            GTEST_SKIP() << "access times cannot be set";
    }
    void TearDown() override {
        if (mounted) ::umount2(top.c_str(), MNT_DETACH);
    }

    // Reads every byte of `p`, as a backup does.
    static void read_whole(const fs::path& p) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << p << ": " << std::strerror(errno);
        char buf[65536];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    // A reading pass over every file; false when it moved no access time (then the test skips).
    bool sweep() {
        const time_t before = access_time(all[0]);
        for (const fs::path& p : all) read_whole(p);
        return access_time(all[0]) != before;
    }
    static time_t access_time(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_atim.tv_sec;
    }
    json scan() {
        return tu::scan_and_wait({{"roots", {home.string()}}, {"last_used", true}, {"dupes", false}});
    }
    // The last use of each large file, by path (null where none).
    std::map<std::string, json> last_uses() {
        std::map<std::string, json> out;
        for (const fs::path& p : large) {
            const json got =
                tu::rows(dbfile, "SELECT last_used FROM files WHERE path = " + tu::sql_quote(p.string()));
            out[p.string()] = got.empty() ? json("no row") : got[0];
        }
        return out;
    }
    std::set<std::string> candidates() {
        std::set<std::string> out;
        const json reply = tu::ok(tu::query({{"op", "candidates"}, {"limit", 1000}}));
        for (const auto& c : reply["rows"]) out.insert(c["path"].get<std::string>());
        return out;
    }

    fs::path top, home;
    std::vector<fs::path> all, large;
    double written = 0;
    bool mounted = false;
};

}  // namespace sweeps_test

using sweeps_test::SweptHome;

TEST_F(SweptHome, ABackupBetweenTwoScansIsNoUse) {
    ASSERT_EQ(scan()["state"], "done");
    const std::map<std::string, json> before = last_uses();
    for (const fs::path& p : large) EXPECT_EQ(before.at(p.string()), json(access_time(p))) << p;
    const std::set<std::string> offered = candidates();
    ASSERT_TRUE(offered.count(large[0].string())) << "the fixture offers the old download";

    if (!sweep()) GTEST_SKIP() << "reading the files moved no access time";
    const double swept_at = static_cast<double>(access_time(large[0]));
    ASSERT_GT(swept_at, before.at(large[0].string()).get<double>() + DAY);
    ASSERT_EQ(scan()["state"], "done");
    EXPECT_EQ(last_uses(), before);
    EXPECT_EQ(candidates(), offered);

    // The next scan, with nothing moved since, still takes the swept times for none.
    ASSERT_EQ(scan()["state"], "done");
    EXPECT_EQ(last_uses(), before);

    // A file opened for real after the sweep, alone, is used then. Its time must be a later second
    // than the sweep's last read (the image keeps whole seconds): the test waits for one, at most
    // two seconds.
    const fs::path opened = large[1];
    const time_t sweep_end = time(nullptr);
    for (int i = 0; i < 400 && time(nullptr) <= sweep_end; ++i) ::usleep(5000);
    ASSERT_GT(time(nullptr), sweep_end);
    tu::set_times(opened.string(), before.at(opened.string()).get<double>(), written);
    read_whole(opened);
    const double opened_at = static_cast<double>(access_time(opened));
    ASSERT_GT(opened_at, swept_at);
    ASSERT_EQ(scan()["state"], "done");
    std::map<std::string, json> after = before;
    after[opened.string()] = opened_at;
    EXPECT_EQ(last_uses(), after);
}

TEST_F(SweptHome, AFirstScanAfterABackupTakesItsReadsForNoUse) {
    // One file the pass left out (its time set back after it), read three days ago.
    if (!sweep()) GTEST_SKIP() << "reading the files moved no access time";
    const double now = static_cast<double>(time(nullptr));
    const fs::path left_out = large[2];
    tu::set_times(left_out.string(), now - 3 * DAY, written);

    ASSERT_EQ(scan()["state"], "done");
    std::map<std::string, json> want;
    for (const fs::path& p : large) want[p.string()] = nullptr;
    want[left_out.string()] = now - 3 * DAY;
    EXPECT_EQ(last_uses(), want);
    EXPECT_TRUE(candidates().count(large[0].string())) << "the old download is not offered";
    EXPECT_EQ(tu::rows(dbfile,
                       "SELECT count(*) FROM meta WHERE k = " + tu::sql_quote("sweeps:" + home.string()))[0],
              1);
}

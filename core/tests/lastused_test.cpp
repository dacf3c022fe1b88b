// The last-used reader: the recently-used list (paths, times, counts, broken files),
// the access-time fallback, and opening files without moving their access time.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lastused/noatime.h"
#include "lastused/recent.h"
#include "lastused/usage.h"
#include "test_util.h"

namespace {

using std::string;

// Seconds since 1970 of a UTC calendar time, through the C library.
double utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<double>(timegm(&t));
}

void write_text(const string& path, const string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

string bookmark(const string& href, const string& dates, const std::vector<string>& counts) {
    string b = "  <bookmark href=\"" + href + "\" added=\"2020-01-01T00:00:00Z\" " + dates + ">\n" +
               "    <info>\n      <metadata owner=\"http://freedesktop.org\">\n" +
               "        <mime:mime-type type=\"application/pdf\"/>\n        <bookmark:applications>\n";
    for (size_t i = 0; i < counts.size(); ++i)
        b += "          <bookmark:application name=\"App" + std::to_string(i) +
             "\" exec=\"&apos;app %u&apos;\" modified=\"2020-01-01T00:00:00Z\" count=\"" + counts[i] +
             "\"/>\n";
    return b + "        </bookmark:applications>\n      </metadata>\n    </info>\n  </bookmark>\n";
}

string xbel(const string& bookmarks) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xbel version=\"1.0\"\n"
           "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
           "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n>\n" +
           bookmarks + "</xbel>";
}

// HOME and the XDG folders point into a temp folder for the life of the object.
struct Home {
    testutil::TempDir dir;
    testutil::ScopedEnv home{"HOME", dir.str()};
    testutil::ScopedEnv data{"XDG_DATA_HOME", dir.file("data")};
    testutil::ScopedEnv cache{"XDG_CACHE_HOME", dir.file("cache")};
    testutil::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    Home() { std::filesystem::create_directories(dir.file("data")); }
    string xbel_path() const { return dir.file("data") + "/recently-used.xbel"; }
};

using testutil::set_times;

bool mounted_noatime(const string& path) {
    struct statvfs v;
    return statvfs(path.c_str(), &v) == 0 && (v.f_flag & ST_NOATIME);
}

TEST(LastUsed, RecentListGivesLaterTimeAndSummedCounts) {
    Home h;
    const string base = h.dir.str();
    const string resume = base + "/My Docs/r\xC3\xA9sum\xC3\xA9.pdf";  // a space and "é"
    write_text(h.xbel_path(),
               xbel(bookmark("file://" + base + "/My%20Docs/r%C3%A9sum%C3%A9.pdf",
                             "modified=\"2024-01-01T00:00:00Z\" visited=\"2024-03-01T10:00:00.250000Z\"",
                             {"3", "4"}) +
                    bookmark("file://" + base + "/older-visit.txt",
                             "modified=\"2023-06-01T12:30:00Z\" visited=\"2023-05-01T00:00:00Z\"", {"2"}) +
                    bookmark("file://localhost" + base + "/a%26b&amp;c.txt",
                             "visited=\"2022-02-02T02:02:02Z\"", {"1"}) +
                    bookmark("https://example.invalid/page.html", "visited=\"2022-01-01T00:00:00Z\"", {"9"}) +
                    bookmark("file://otherhost/srv/x.txt", "visited=\"2022-01-01T00:00:00Z\"", {"9"}) +
                    bookmark("file://" + base + "/broken%2.txt", "visited=\"2022-01-01T00:00:00Z\"", {"9"})));

    auto recent = lastused::load();
    EXPECT_EQ(recent->size(), 3u);

    auto u = lastused::usage(*recent, resume);
    ASSERT_TRUE(u.last_used.has_value());
    EXPECT_DOUBLE_EQ(*u.last_used, utc(2024, 3, 1, 10, 0, 0) + 0.25);  // visited is the later
    EXPECT_EQ(u.use_count, 7);                                         // 3 + 4

    u = lastused::usage(*recent, base + "/older-visit.txt");
    EXPECT_EQ(u.last_used, utc(2023, 6, 1, 12, 30, 0));  // modified is the later
    EXPECT_EQ(u.use_count, 2);

    // Entities are decoded before the percent escapes; "localhost" is this machine.
    u = lastused::usage(*recent, base + "/a&b&c.txt");
    EXPECT_EQ(u.last_used, utc(2022, 2, 2, 2, 2, 2));
    EXPECT_EQ(u.use_count, 1);

    // Other schemes, other hosts and broken escapes are not files of this machine.
    EXPECT_EQ(recent->find("/page.html"), nullptr);
    EXPECT_EQ(recent->find("/srv/x.txt"), nullptr);
    EXPECT_EQ(recent->find(base + "/broken%2.txt"), nullptr);

    // Many readers share one list.
    std::vector<std::thread> readers;
    std::atomic<int> hits{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                if (lastused::usage(*recent, resume).use_count == 7) ++hits;
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(hits.load(), 8000);
}

TEST(LastUsed, TimeForms) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"2024-03-01T10:00:00Z", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T10:00:00.5Z", utc(2024, 3, 1, 10, 0, 0) + 0.5},
        {"2024-03-01T12:30:00+02:30", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T05:00:00-0500", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T10:00Z", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2000-12-31T23:59:59Z", utc(2000, 12, 31, 23, 59, 59)},
        {"1970-01-01T00:00:00Z", 0.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2023-02-29T00:00:00Z", std::nullopt},  // no such day
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-03-01T24:00:00Z", std::nullopt},
        {"2024-03-01", std::nullopt},
        {"2024-03-01T10:00:00Q", std::nullopt},
        {"1709287200", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = lastused::Recent::parse(
            xbel(bookmark("file:///x/f.txt", string("visited=\"") + c.text + "\"", {"1"})));
        const lastused::Usage* u = r.find("/x/f.txt");
        ASSERT_NE(u, nullptr) << c.text;
        EXPECT_EQ(u->last_used, c.want) << c.text;
    }
}

TEST(LastUsed, UnreadableCountsLeaveTheCountAbsent) {
    const string dates = "visited=\"2024-01-01T00:00:00Z\"";
    struct Case {
        std::vector<string> counts;
        std::optional<int64_t> want;
    };
    const Case cases[] = {
        {{"9223372036854775806", "1"}, INT64_MAX},
        {{"9223372036854775807", "1"}, std::nullopt},  // the sum does not fit
        {{"99999999999999999999"}, std::nullopt},
        {{"2", "-1"}, std::nullopt},
        {{"2", "many"}, std::nullopt},
        {{}, std::nullopt},  // no application: no count, the time still counts
    };
    for (const Case& c : cases) {
        auto r = lastused::Recent::parse(xbel(bookmark("file:///x/f.txt", dates, c.counts)));
        const lastused::Usage* u = r.find("/x/f.txt");
        ASSERT_NE(u, nullptr) << c.counts.size();
        EXPECT_EQ(u->use_count, c.want) << (c.counts.empty() ? "" : c.counts.back());
        EXPECT_EQ(u->last_used, utc(2024, 1, 1, 0, 0, 0));
    }
}

TEST(LastUsed, MalformedListGivesNoEntries) {
    const string good = xbel(bookmark("file:///x/a.txt", "visited=\"2024-01-01T00:00:00Z\"", {"1"}) +
                             bookmark("file:///x/b.txt", "visited=\"2024-01-01T00:00:00Z\"", {"1"}));
    ASSERT_EQ(lastused::Recent::parse(good).size(), 2u);

    const string one = bookmark("file:///x/a.txt", "visited=\"2024-01-01T00:00:00Z\"", {"1"});
    const string broken[] = {
        good.substr(0, good.size() / 2),                                    // truncated
        good.substr(0, good.size() - 3),                                    // last tag cut
        good.substr(0, good.size() - 7),                                    // root not closed
        xbel(one + "<bookmark href=\"file:///x/c.txt\">\n</bookmarks>\n"),  // end tag mismatch
        xbel(one + "<bookmark href=\"file:///x/c.txt></bookmark>\n"),       // quote never closed
        xbel(one + "<!-- a comment that never ends"),
        xbel(one + "<bookmark href></bookmark>"),  // attribute without a value
        "<foo>" + one + "</foo>",                  // not a recently-used list
        good + "<xbel></xbel>",                    // two roots
        "",
        "\x89PNG\r\n\x1a\n binary junk",
    };
    for (const string& text : broken) EXPECT_EQ(lastused::Recent::parse(text).size(), 0u) << text;

    // A missing file and a folder in its place give no entries either.
    Home h;
    EXPECT_EQ(lastused::load()->size(), 0u);
    std::filesystem::create_directories(h.xbel_path());
    EXPECT_EQ(lastused::load()->size(), 0u);
}

TEST(LastUsed, AccessTimeStandsInForFilesNotListed) {
    Home h;
    if (mounted_noatime(h.dir.str())) GTEST_SKIP() << "temp folder is mounted noatime";
    const string listed_path = h.dir.file("listed.bin");
    write_text(h.xbel_path(), xbel(bookmark("file://" + listed_path, "", {"5"})));
    auto recent = lastused::load();

    // Read a day after the files' birth (an access time before it would be another file's).
    const double read = static_cast<double>(time(nullptr) + 86400);
    const string f = h.dir.file("plain.bin");
    testutil::write_file(f, 100);
    set_times(f, read + 0.5, 1600000000.0);
    auto u = lastused::usage(*recent, f);
    EXPECT_EQ(u.last_used, read + 0.5);
    EXPECT_FALSE(u.use_count.has_value());

    for (double atime : {1600000000.0, 1500000000.0}) {  // read no later than the last write
        set_times(f, atime, 1600000000.0);
        u = lastused::usage(*recent, f);
        EXPECT_FALSE(u.last_used.has_value()) << atime;
        EXPECT_FALSE(u.use_count.has_value()) << atime;
    }

    // Listed with a count but no time: the count from the list, the time from atime.
    testutil::write_file(listed_path, 100);
    set_times(listed_path, read, 1600000000.0);
    u = lastused::usage(*recent, listed_path);
    EXPECT_EQ(u.last_used, read);
    EXPECT_EQ(u.use_count, 5);

    EXPECT_FALSE(lastused::usage(*recent, h.dir.file("missing")).last_used.has_value());
    EXPECT_FALSE(lastused::usage(*recent, h.dir.str()).last_used.has_value());  // a folder
}

TEST(LastUsed, AccessTimeIsAUseOnlyAfterTheArrival) {
    // Whatever writes a file (a copy, an unpack, a restore) leaves its access time at its
    // birth, later than the modification time it keeps: that was read as a use on the day of
    // the copy. Times in seconds: modified at 1000, born at 5000.
    const auto ts = [](double t) {
        return timespec{static_cast<time_t>(t), static_cast<long>((t - static_cast<time_t>(t)) * 1e9)};
    };
    struct Case {
        const char* name;
        double accessed, modified;
        std::optional<double> born;
        bool use;
    } cases[] = {
        {"no birth time, read after the last write", 2000, 1000, std::nullopt, true},
        {"no birth time, not read since the last write", 900, 1000, std::nullopt, false},
        {"no birth time, read at the last write", 1000, 1000, std::nullopt, false},
        {"at the arrival", 5000, 1000, 5000, false},
        {"half a minute after the arrival", 5030, 1000, 5000, false},
        {"a minute after the arrival", 5060, 1000, 5000, false},
        {"just over a minute after the arrival", 5060.5, 1000, 5000, true},
        {"two minutes after the arrival", 5120, 1000, 5000, true},
        // Copied with its source's times (cp -p, tar, rsync -t): the source's use, not this file's.
        {"carried over from the source", 3000, 1000, 5000, false},
        {"carried over, a moment before the birth", 4999.5, 1000, 5000, false},
        {"carried over, older than the last write", 900, 1000, 5000, false},
        {"read after arriving, written later", 5200, 6000, 5000, false},
        {"written after the arrival and read a minute later", 6100, 6000, 5000, true},
    };
    for (const Case& c : cases) {
        lastused::FileTimes t{ts(c.accessed), ts(c.modified), std::nullopt};
        if (c.born) t.born = ts(*c.born);
        EXPECT_EQ(lastused::access_is_use(t), c.use) << c.name;
    }
}

TEST(LastUsed, RestoredFilesAreUnusedUntilRead) {
    // A home unpacked from a backup read as used on the day of the restore: tar sets each
    // file's access time at the moment it writes it, later than the old modification time.
    Home h;
    if (mounted_noatime(h.dir.str())) GTEST_SKIP() << "temp folder is mounted noatime";
    const std::filesystem::path backup = h.dir.file("backup"), home = h.dir.file("restored");
    const string names[] = {"Documents/thesis.pdf", "Downloads/setup.iso", "Music/album/01.flac"};
    for (const string& name : names) {
        testutil::write_file(backup / name, 4096);
        set_times((backup / name).string(), 1500000000.0, 1500000000.0);  // 2017, never read since
    }
    ASSERT_TRUE(testutil::restore_with_tar(backup, home));

    auto recent = lastused::load();
    for (const string& name : names) {
        const string p = (home / name).string();
        struct statx sx;
        ASSERT_EQ(statx(AT_FDCWD, p.c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx), 0) << p;
        if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the temp folder's file system keeps no birth time";
        ASSERT_EQ(sx.stx_mtime.tv_sec, 1500000000) << p;
        ASSERT_GT(sx.stx_atime.tv_sec, sx.stx_mtime.tv_sec) << p << ": tar left the access time old";
        EXPECT_FALSE(lastused::usage(*recent, p).last_used.has_value()) << p;
    }

    // Opened two minutes after it arrived: a use, at that time.
    const string read = (home / names[0]).string();
    struct statx sx;
    ASSERT_EQ(statx(AT_FDCWD, read.c_str(), 0, STATX_BTIME, &sx), 0);
    const timespec opened[2] = {{sx.stx_btime.tv_sec + 120, sx.stx_btime.tv_nsec}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, read.c_str(), opened, 0), 0);
    const auto u = lastused::usage(*recent, read);
    ASSERT_TRUE(u.last_used.has_value());
    EXPECT_DOUBLE_EQ(*u.last_used,
                     static_cast<double>(sx.stx_btime.tv_sec + 120) + sx.stx_btime.tv_nsec / 1e9);
    EXPECT_FALSE(lastused::usage(*recent, (home / names[1]).string()).last_used.has_value());
}

// A file of someone else cannot be opened with O_NOATIME, nor its access time set back: the
// application notes the time its own read left, and that time is no use. A later read by anyone
// moves the time off the note and counts again; a note of another file, or a line that does not
// read as one, changes nothing.
TEST(LastUsed, AnAccessTimeTheApplicationsOwnReadLeftIsNoUse) {
    Home h;
    if (mounted_noatime(h.dir.str())) GTEST_SKIP() << "temp folder is mounted noatime";
    const string f = h.dir.file("shared.jpg"), other = h.dir.file("other.jpg");
    testutil::write_file(f, 100);
    testutil::write_file(other, 100);
    const double read = static_cast<double>(time(nullptr) + 86400) + 0.25;
    set_times(f, read, 1600000000.0);
    set_times(other, read, 1600000000.0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    const string line = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                        std::to_string(st.st_atim.tv_sec) + " " + std::to_string(st.st_atim.tv_nsec) + "\n";
    // Where the application writes them: its folder in the XDG data folder.
    std::filesystem::create_directories(h.dir.file("data") + "/Plenko");
    write_text(h.dir.file("data") + "/Plenko/own-reads", "not a line\n1 2 3\n" + line + "4 5 6 7 8\n");

    auto recent = lastused::load();
    EXPECT_FALSE(lastused::usage(*recent, f).last_used.has_value()) << "the application's own read";
    EXPECT_EQ(lastused::usage(*recent, other).last_used, read);
    // Read again by someone since.
    set_times(f, read + 60, 1600000000.0);
    EXPECT_EQ(lastused::usage(*recent, f).last_used, read + 60);
}

TEST(LastUsed, DefaultPathFollowsXdgDataHome) {
    Home h;
    EXPECT_EQ(lastused::Recent::default_path(), h.dir.file("data") + "/recently-used.xbel");
    testutil::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(lastused::Recent::default_path(), h.dir.str() + "/.local/share/recently-used.xbel");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(lastused::Recent::default_path(), h.dir.str() + "/.local/share/recently-used.xbel");
}

TEST(LastUsed, OpenNoatimeLeavesAccessTimeAlone) {
    testutil::TempDir d;
    if (mounted_noatime(d.str())) GTEST_SKIP() << "temp folder is mounted noatime";
    const string f = d.file("data.bin");
    testutil::write_file(f, 4096);
    auto read_all = [&](int fd) {
        ASSERT_GE(fd, 0);
        char buf[4096];
        EXPECT_EQ(read(fd, buf, sizeof buf), 4096);
        close(fd);
    };
    auto atime = [&] {
        struct stat st;
        EXPECT_EQ(stat(f.c_str(), &st), 0);
        return st.st_atim.tv_sec;
    };
    // An access time older than the last write is updated by any read under relatime.
    set_times(f, 1000, 2000);
    read_all(open(f.c_str(), O_RDONLY));
    if (atime() == 1000) GTEST_SKIP() << "this file system does not update access times";
    set_times(f, 1000, 2000);
    read_all(lastused::open_noatime(f.c_str(), O_RDONLY));
    EXPECT_EQ(atime(), 1000);

    int fd = lastused::open_noatime(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(lastused::open_noatime(d.file("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(LastUsed, OpenNoatimeFallsBackOnFilesOfOthers) {
    // O_NOATIME is refused (EPERM) on a file someone else owns; the plain open must follow.
    const char* other = "/etc/passwd";
    struct stat st;
    if (stat(other, &st) != 0 || st.st_uid != 0 || !(st.st_mode & S_IROTH)) GTEST_SKIP();
    auto check = [other] {
        int direct = open(other, O_RDONLY | O_NOATIME);
        if (direct >= 0 || errno != EPERM) return 2;  // the refusal did not happen
        int fd = lastused::open_noatime(other, O_RDONLY);
        if (fd < 0) return 1;
        close(fd);
        return 0;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    // As root every file is ours to open with O_NOATIME: become nobody in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 ? check() : 3);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

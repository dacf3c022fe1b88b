// The library that takes the place of the C library's open functions: every way a library opens
// a file (open, openat, their 64-bit and checked forms, fopen in each mode) leaves the access
// time of a file read alone and otherwise does what the C library's function does: the file
// made with the mode asked less the umask, emptied, appended to, refused when it must be new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <functional>
#include <string>

#include "AccessTimes.h"
#include "TestMain.h"
#include "noatime.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NoatimeOpens : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("noatime"));
        if (!AccessTimes::moveOnRead(dir)) GTEST_SKIP() << "the temporary folder is mounted noatime";
        file = QFile::encodeName(dir + QStringLiteral("/photo.jpg")).toStdString();
        std::ofstream(file, std::ios::binary) << std::string(5000, 'p');
    }
    // Runs `read` on the file opened long ago and changed since, and expects its access and
    // status-change times as they were.
    void expectKept(const char* what, const std::function<void()>& read) {
        const QString path = QFile::decodeName(file.c_str());
        ASSERT_TRUE(AccessTimes::makeOld(path));
        const AccessTimes::Times before = AccessTimes::timesOf(path);
        read();
        const AccessTimes::Times after = AccessTimes::timesOf(path);
        EXPECT_TRUE(AccessTimes::same(before.accessed, after.accessed)) << what << " moved the access time";
        EXPECT_TRUE(AccessTimes::same(before.changed, after.changed))
            << what << " changed the status-change time";
    }
    QString dir;
    std::string file;
};

void readAll(int fd) {
    ASSERT_GE(fd, 0);
    char buffer[8192];
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5000);
    ::close(fd);
}

void readAll(FILE* f) {
    ASSERT_NE(f, nullptr);
    char buffer[8192];
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 5000u);
    std::fclose(f);
}

// Reads the stream as wide characters (a stream with a character set is wide).
void readAllWide(FILE* f) {
    ASSERT_NE(f, nullptr);
    int n = 0;
    while (std::fgetwc(f) != WEOF) ++n;
    EXPECT_EQ(n, 5000);
    std::fclose(f);
}

bool withoutAtime(FILE* f) {
    return f && (::fcntl(::fileno(f), F_GETFL) & O_NOATIME);
}

}  // namespace

TEST_F(NoatimeOpens, EveryFormOfOpenReadsWithoutMovingTheTimes) {
    const char* p = file.c_str();
    expectKept("open", [&] { readAll(::open(p, O_RDONLY)); });
    expectKept("openat", [&] { readAll(::openat(AT_FDCWD, p, O_RDONLY | O_CLOEXEC)); });
    expectKept("open64", [&] { readAll(::open64(p, O_RDONLY)); });
    expectKept("openat64", [&] { readAll(::openat64(AT_FDCWD, p, O_RDONLY)); });
    expectKept("open for reading and writing", [&] { readAll(::open(p, O_RDWR)); });
    for (const char* mode : {"r", "rb", "re", "rm", "rb+"})
        expectKept(mode, [&] { readAll(std::fopen(p, mode)); });
    expectKept("fopen64", [&] { readAll(::fopen64(p, "rb")); });
    expectKept("an input stream", [&] { EXPECT_EQ(contents(file).size(), 5000u); });
    // A descriptor of "re" is closed on exec, one of "r" is not.
    FILE* f = std::fopen(p, "re");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(::fileno(f), F_GETFL) & O_NOATIME);
    std::fclose(f);
    f = std::fopen(p, "r");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC);
    std::fclose(f);
    const char* lib = plenko_noatime_library();
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(std::string(lib).ends_with("/libplenko-noatime.so")) << lib;
}

// fopen in text mode ("rt") or with a character set, and freopen in every form, went to the C
// library's own open without O_NOATIME: a read through them moved the access time.
TEST_F(NoatimeOpens, TextModesCharacterSetsAndFreopenReadWithoutMovingTheTimes) {
    const char* p = file.c_str();
    for (const char* mode : {"rt", "rbt", "rt+"}) {
        expectKept(mode, [&] {
            FILE* f = std::fopen(p, mode);
            EXPECT_TRUE(withoutAtime(f)) << mode;
            readAll(f);
        });
    }
    for (const char* mode : {"r,ccs=UTF-8", "rt,ccs=UTF-8", "re,ccs=UTF-8"}) {
        expectKept(mode, [&] {
            FILE* f = std::fopen(p, mode);
            EXPECT_TRUE(withoutAtime(f)) << mode;
            readAllWide(f);
        });
    }
    FILE* e = std::fopen(p, "re,ccs=UTF-8");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(::fcntl(::fileno(e), F_GETFD) & FD_CLOEXEC);
    std::fclose(e);
    const std::string other = QFile::encodeName(dir).toStdString() + "/other.txt";
    std::ofstream(other) << "other";
    const struct {
        const char* name;
        std::function<FILE*()> open;
    } reopens[] = {
        {"freopen", [&] { return std::freopen(p, "r", std::fopen(other.c_str(), "r")); }},
        {"freopen64", [&] { return ::freopen64(p, "rb", std::fopen(other.c_str(), "r")); }},
        {"freopen in text mode", [&] { return std::freopen(p, "rt", std::fopen(other.c_str(), "w")); }},
        {"freopen of the stream's own file", [&] { return std::freopen(nullptr, "r", std::fopen(p, "a")); }},
    };
    for (const auto& r : reopens) {
        expectKept(r.name, [&] {
            FILE* f = r.open();
            EXPECT_TRUE(withoutAtime(f)) << r.name;
            readAll(f);
        });
    }
    errno = 0;
    EXPECT_EQ(std::freopen((file + ".missing").c_str(), "r", std::fopen(other.c_str(), "r")), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(NoatimeOpens, WritesAreWhatTheCLibraryMakesOfThem) {
    const std::string made = QFile::encodeName(dir).toStdString() + "/made.txt";
    const mode_t mask = ::umask(022);
    FILE* w = std::fopen(made.c_str(), "w");
    ::umask(mask);
    ASSERT_NE(w, nullptr);
    std::fputs("first", w);
    std::fclose(w);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(contents(made), "first");

    FILE* a = std::fopen(made.c_str(), "a");
    ASSERT_NE(a, nullptr);
    std::fputs(" second", a);
    std::fclose(a);
    EXPECT_EQ(contents(made), "first second");

    FILE* rw = std::fopen(made.c_str(), "r+");
    ASSERT_NE(rw, nullptr);
    std::fputs("FIRST", rw);
    std::fclose(rw);
    EXPECT_EQ(contents(made), "FIRST second");

    FILE* again = std::fopen(made.c_str(), "w+");
    ASSERT_NE(again, nullptr);
    std::fclose(again);
    EXPECT_EQ(contents(made), "");

    errno = 0;
    EXPECT_EQ(std::fopen(made.c_str(), "wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(std::fopen((made + ".missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(std::fopen(made.c_str(), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // A mode naming a character set is the C library's own.
    FILE* wide = std::fopen(made.c_str(), "r,ccs=UTF-8");
    ASSERT_NE(wide, nullptr);
    std::fclose(wide);

    const int fd = ::open((made + ".new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    ASSERT_EQ(::stat((made + ".new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::open((made + ".new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
}

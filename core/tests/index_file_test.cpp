// What is at the index's path, and by which names it is reached. A pipe there kept cv_open
// waiting for ever; a folder or a link to a device was refused, but a lock file was made beside
// it; a lock file that was a link was opened read-write where it led; a sound index in a folder
// that cannot be written was refused with only "-2"; and two processes writing one file under
// two names (a hard link) were both told that every record was written, while a checkpoint of
// one name's log dropped what the other's held.
#include "db/index_file.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "db/use_lock.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;
using namespace std::chrono_literals;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

json trash_record(const std::string& batch) {
    return tu::query({{"op", "trash_record"},
                      {"batch", batch},
                      {"items", {{{"original", "/d/" + batch}, {"trashed", "/T/" + batch}, {"size", 7}}}}});
}

// The error of a reply; a test failure and "" when it has none.
std::string error_of(const json& reply) {
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) return reply["error"];
    ADD_FAILURE() << "not an error: " << reply.dump();
    return {};
}

// A folder with an index holding the Trash batch "b1" and nothing else, closed (its log folded
// into it), and another index that this process has open instead.
class IndexFile : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder);
        fs::create_directories(tree);
        ASSERT_EQ(cv_open(index.c_str()), 0);
        tu::ok(trash_record("b1"));
        ASSERT_EQ(cv_open(other.c_str()), 0);
        tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_FALSE(fs::exists(index + "-wal"));
    }

    // Checks that the index at `index` is served read-only for `reason` (its start): the
    // "recovery" reply says why from the open on, it reads, a write and a scan answer the same
    // reason, and it holds "b1" only.
    void served_read_only(const std::string& reason) {
        ASSERT_EQ(cv_open(index.c_str()), 0);
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        ASSERT_TRUE(report.is_object() && report.contains("read_only")) << report.dump();
        const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
        ASSERT_EQ(batches.size(), 1u) << batches.dump();
        EXPECT_EQ(batches[0]["batch"], json("b1"));
        const std::string why = error_of(trash_record("b2"));
        EXPECT_TRUE(why.starts_with("the index can only be read: " + reason)) << why;
        EXPECT_EQ(report["read_only"], json(why));
        const json end = tu::scan_and_wait({{"roots", {tree.string()}}});
        EXPECT_EQ(end["state"], json("error"));
        EXPECT_EQ(end["message"], why);
        EXPECT_EQ(tu::ok(tu::query({{"op", "trash_batches"}})).size(), 1u);
    }

    // The refusal of the file at `name` of `names` names, whose other names are `where` (as the
    // reason says it).
    static std::string names_refusal(const std::string& name, int names, const std::string& where) {
        return "the index cannot be read: " + name + " has " + std::to_string(names) +
               " names (hard links); " + where +
               ". The file is one, but SQLite keeps a write-ahead log and shared memory beside each name, so "
               "what is written under one name is not seen under another. Give the file one name again: copy "
               "it to a new name and move the copy over it, or remove the other name" +
               (names > 2 ? "s" : "");
    }

    // Checks that the index at `name`, a file of `names` names, is not read by that name: the
    // open is no failure, but the "recovery" reply, a read, a write and a scan all answer why,
    // naming where the other names are (`where`), and nothing is made beside the name (no log,
    // shared memory, lock or scan lock).
    void refused_under(const std::string& name, int names, const std::string& where) {
        const std::set<std::string> before = names_in(fs::path(name).parent_path());
        ASSERT_EQ(cv_open(name.c_str()), 0);
        const std::string why = names_refusal(name, names, where);
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        ASSERT_TRUE(report.is_object() && report.contains("read_only")) << report.dump();
        EXPECT_EQ(report["read_only"], json(why));
        EXPECT_EQ(error_of(tu::query({{"op", "trash_batches"}})), why);
        EXPECT_EQ(error_of(tu::query({{"op", "overview"}})), why);
        EXPECT_EQ(error_of(trash_record("refused")), why);
        const json end = tu::scan_and_wait({{"roots", {tree.string()}}});
        EXPECT_EQ(end["state"], json("error"));
        EXPECT_EQ(end["message"], why);
        EXPECT_EQ(names_in(fs::path(name).parent_path()), before);
    }

    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    fs::path folder = dir.path() / "data";
    fs::path tree = dir.path() / "home/tree";
    std::string index = (folder / "index.sqlite").string();
    std::string other = dir.file("other.sqlite");
};

}  // namespace

TEST(IndexPath, TheRealPathIsTheFileWhateverItIsReachedBy) {
    tu::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "real");
    fs::create_directories(d / "made");
    tu::write_file(d / "real/index.sqlite", 10);
    fs::create_symlink("real/index.sqlite", d / "link.sqlite");
    fs::create_symlink("link.sqlite", d / "chain.sqlite");
    fs::create_directory_symlink("real", d / "linked");
    fs::create_symlink("made/later.sqlite", d / "to-nothing.sqlite");
    fs::create_symlink("gone/later.sqlite", d / "to-no-folder.sqlite");
    const std::string real = (d / "real/index.sqlite").string();
    const struct {
        std::string given, real;
    } cases[] = {
        {real, real},
        {(d / "link.sqlite").string(), real},
        {(d / "chain.sqlite").string(), real},
        {(d / "linked/index.sqlite").string(), real},
        {(d / "linked/../real/./index.sqlite").string(), real},
        // A file not made yet is named in its folder's real path; a link to nothing, where it leads.
        {(d / "linked/new.sqlite").string(), (d / "real/new.sqlite").string()},
        {(d / "to-nothing.sqlite").string(), (d / "made/later.sqlite").string()},
        // Nothing to resolve: opening says what is wrong.
        {(d / "to-no-folder.sqlite").string(), (d / "to-no-folder.sqlite").string()},
        {(d / "gone/index.sqlite").string(), (d / "gone/index.sqlite").string()},
        {":memory:", ":memory:"},
        {"file:x.sqlite?mode=ro", "file:x.sqlite?mode=ro"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::real_path(c.given), c.real) << c.given;
}

// A folder, a pipe, a link to a device and a socket at the index path: each is refused at once,
// with nothing made beside it, and the index open before stays in service.
TEST_F(IndexFile, WhatIsNoRegularFileIsRefusedAtOnceWithNothingMadeBeside) {
    ASSERT_EQ(cv_open(other.c_str()), 0);
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"a socket",
         [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un at{};
             at.sun_family = AF_UNIX;
             ASSERT_LT(p.size(), sizeof at.sun_path);
             std::memcpy(at.sun_path, p.c_str(), p.size() + 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
             ::close(fd);
         }},
    };
    const json last_recovery = tu::ok(tu::query({{"op", "recovery"}}));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path place = dir.path() / ("case-" + std::to_string(++n));
        fs::create_directory(place);
        const std::string path = (place / "index.sqlite").string();
        c.make(path);

        std::promise<int32_t> opened;
        std::future<int32_t> rc = opened.get_future();
        std::thread opener([&] { opened.set_value(cv_open(path.c_str())); });
        if (rc.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "cv_open is still waiting";
            // A writer at the pipe's other end lets it go on.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            opener.join();
            if (fd >= 0) ::close(fd);
        } else {
            opener.join();
        }
        EXPECT_EQ(rc.get(), -2);
        EXPECT_EQ(names_in(place), std::set<std::string>{"index.sqlite"});
        tu::ok(tu::query({{"op", "trash_batches"}}));
        // The report says why the open failed, and is otherwise the one of the index in service.
        json report = tu::ok(tu::query({{"op", "recovery"}}));
        ASSERT_TRUE(report.is_object()) << report.dump();
        EXPECT_TRUE(report.value("open_failed", "").ends_with(", not an index file")) << report.dump();
        report.erase("open_failed");
        EXPECT_EQ(report.empty() ? json() : report, last_recovery);
    }
}

// A lock file or scan lock that is a link is never opened where it leads: a link to nothing
// makes no file there, a file there is left as it was. The index is served read-only with why,
// and no recovery can take the lock.
TEST_F(IndexFile, ALockFileThatIsALinkIsNeverFollowed) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "victim") << "the user's own";
    const struct {
        const char* lock;
        const char* target;
    } cases[] = {
        {".lock", "missing"},
        {".lock", "victim"},
        {".scan-lock", "missing-too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lock) + " to " + c.target);
        ASSERT_EQ(cv_open(other.c_str()), 0);
        const fs::path lock = index + c.lock;
        fs::remove(lock);
        fs::create_symlink(elsewhere / c.target, lock);

        served_read_only("its lock file " + lock.string() + " is a symbolic link");
        if (std::string(c.lock) == ".lock") {
            const auto recovery = db::UseLock::exclusive(index, 100ms);
            ASSERT_FALSE(recovery.ok());
            EXPECT_EQ(recovery.message(), "the index's lock file is not a plain file");
        }
        EXPECT_TRUE(fs::is_symlink(lock));
        EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"victim"}));
        std::ifstream in(elsewhere / "victim");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own");
        fs::remove(lock);
    }
}

// Two processes on two names of one file (ln index.sqlite hard.sqlite): neither writes nor
// reads, each says why, and the file holds what it held.
TEST_F(IndexFile, AFileWithTwoNamesIsNeitherWrittenNorReadUnderEither) {
    const std::string hard = (folder / "hard.sqlite").string();
    ASSERT_EQ(std::system(("ln '" + index + "' '" + hard + "'").c_str()), 0);

    // The other process, on the second name, sends 20 trash records (its pipe is at its end).
    const std::string command = std::string("'") + TRASH_WRITER + "' '" + hard + "' 0 </dev/null 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::vector<std::string> acknowledged, refused;
    char line[4096];
    while (std::fgets(line, sizeof line, child)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        (text.find(": ") == std::string::npos ? acknowledged : refused).push_back(text);
    }
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(acknowledged.empty()) << acknowledged.size() << " records acknowledged through " << hard;
    ASSERT_EQ(refused.size(), 20u);
    // It says where the other name is.
    EXPECT_NE(refused[0].find(names_refusal(hard, 2, "its other name is " + index)), std::string::npos)
        << refused[0];

    // This one, on the first name. Once an index that may be written is open, the "recovery"
    // reply no longer says that the index can only be read.
    const json last_recovery = tu::ok(tu::query({{"op", "recovery"}}));
    refused_under(index, 2, "its other name is " + hard);
    ASSERT_EQ(cv_open(other.c_str()), 0);
    EXPECT_EQ(tu::ok(tu::query({{"op", "recovery"}})), last_recovery);
    EXPECT_EQ(tu::rows(index, "SELECT batch FROM trash_log"), json::array({"b1"}));
    EXPECT_EQ(fs::hard_link_count(index), 2u);
}

// A sound index in a folder that cannot be written is served read-only, and says why, instead
// of failing to open; nothing is made beside it.
TEST_F(IndexFile, AnIndexInAFolderThatCannotBeWrittenIsServedReadOnly) {
    const std::set<std::string> before = names_in(folder);
    {
        const tu::ReadOnly read_only(folder);
        if (!read_only.done()) GTEST_SKIP() << read_only.why_not();
        served_read_only("its folder " + folder.string() + " cannot be written");
        EXPECT_EQ(names_in(folder), before);
        ASSERT_EQ(cv_open(other.c_str()), 0);
    }
    EXPECT_EQ(tu::rows(index, "SELECT batch FROM trash_log"), json::array({"b1"}));
}

TEST_F(IndexFile, AnIndexFileThatCannotBeWrittenIsServedReadOnly) {
    {
        const tu::ReadOnly read_only(index);
        if (!read_only.done()) GTEST_SKIP() << read_only.why_not();
        served_read_only(index + " cannot be written");
        ASSERT_EQ(cv_open(other.c_str()), 0);
    }
    EXPECT_EQ(tu::rows(index, "SELECT batch FROM trash_log"), json::array({"b1"}));
}

// A damaged index of two names is not read, and never set aside for a new one: the file keeps
// both its names.
TEST_F(IndexFile, ADamagedIndexServedReadOnlyIsNeverRecovered) {
    tu::sql(index,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO files(path, name, size, logical) SELECT '/d/' || printf('%08d', i) || "
            "'-with-a-longer-name.bin', 'f' || i, i, i FROM n; PRAGMA wal_checkpoint(TRUNCATE)");
    const json pages = tu::rows(index, "SELECT pageno FROM dbstat WHERE name = 'files' ORDER BY pageno");
    ASSERT_GT(pages.size(), 4u);
    const int64_t page = tu::rows(index, "PRAGMA page_size")[0];
    const std::string zeros(static_cast<size_t>(page), '\0');
    const int fd = ::open(index.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const int64_t at = (pages[pages.size() / 2].get<int64_t>() - 1) * page;
    EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), at), page);
    ::close(fd);
    const std::string hard = (folder / "hard.sqlite").string();
    fs::create_hard_link(index, hard);
    const json last_recovery = tu::ok(tu::query({{"op", "recovery"}}));

    refused_under(hard, 2, "its other name is " + index);
    // No recovery was tried; the reply only adds why the index cannot be read.
    json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_NE(report.value("read_only", "").find(" has 2 names (hard links)"), std::string::npos)
        << report.dump();
    report.erase("read_only");
    EXPECT_EQ(report.empty() ? json() : report, last_recovery);
    for (const auto& name : names_in(folder))
        EXPECT_FALSE(name.find(".damaged-") != std::string::npos) << name;
    EXPECT_EQ(fs::hard_link_count(index), 2u);
}

// A process writes through the first name of an index, 25 of its 30 records only in its log;
// then the file gets a second name (ln index.sqlite second.sqlite). Through the second name,
// which no log of that writer is beside, the file alone showed the 5 records made before, and a
// log, shared memory, lock file and scan lock were made beside it and stayed. It is not read
// now, with why, and nothing is made beside it; once it is the file's only name, it shows every
// record, the writer's too.
TEST_F(IndexFile, ASecondNameOfAnIndexBeingWrittenShowsNothingStaleAndGetsNothingBeside) {
    ASSERT_EQ(cv_open(index.c_str()), 0);
    for (const char* b : {"b2", "b3", "b4", "b5"}) tu::ok(trash_record(b));
    ASSERT_EQ(cv_open(other.c_str()), 0);
    tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_FALSE(fs::exists(index + "-wal"));

    // The writer, on the first name, goes on until its pipe ends, then sends 20 more.
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ::fcntl(stop[0], F_SETFD, 0);
    const std::string command =
        std::string("'") + TRASH_WRITER + "' '" + index + "' " + std::to_string(stop[0]) + " 2>/dev/null";
    FILE* child = ::popen(command.c_str(), "r");
    ::close(stop[0]);
    ASSERT_NE(child, nullptr);
    std::vector<std::string> acknowledged;
    char line[4096];
    while (acknowledged.size() < 25 && std::fgets(line, sizeof line, child)) acknowledged.push_back(line);
    ASSERT_EQ(acknowledged.size(), 25u);
    ASSERT_GT(fs::file_size(index + "-wal"), 0u);

    const std::string second = (folder / "second.sqlite").string();
    ASSERT_EQ(std::system(("ln '" + index + "' '" + second + "'").c_str()), 0);
    refused_under(second, 2, "its other name is " + index);

    ::close(stop[1]);
    while (std::fgets(line, sizeof line, child)) acknowledged.push_back(line);
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& name : names_in(folder))
        EXPECT_TRUE(name == "second.sqlite" || !name.starts_with("second.sqlite")) << name;
    EXPECT_EQ(error_of(tu::query({{"op", "trash_batches"}})).find("the index cannot be read: "), 0u);

    // The first name goes: the second is the file's only name, and reads again, the writer's
    // last record first.
    fs::remove(index);
    const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches[0]["batch"].get<std::string>() + "\n", acknowledged.back());
    EXPECT_EQ(tu::rows(second, "SELECT count(*) FROM trash_log"), json::array({5 + acknowledged.size()}));
}

// A backup made with hard links (cp -al of the data folder) left the index refused with no
// word of where its other name was or what to do. The refusal names the other names found in
// the index's folder and in the home (on the file's own file system, no link followed), says
// where it looked when one is not found, and says how to give the file one name again.
TEST_F(IndexFile, TheRefusalOfAFileOfSeveralNamesSaysWhereTheOthersAre) {
    const fs::path home = dir.path() / "home";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, home / "link-to-elsewhere");
    const std::string not_found = " not found in " + folder.string() + " or in " + home.string();
    struct Case {
        const char* what;
        std::vector<fs::path> others;
        std::string where;
    } cases[] = {
        {"beside it",
         {folder / "index-copy.sqlite"},
         "its other name is " + (folder / "index-copy.sqlite").string()},
        {"in a backup of the data folder in the home",
         {home / "backup/2026-12-24/Plenko/index.sqlite"},
         "its other name is " + (home / "backup/2026-12-24/Plenko/index.sqlite").string()},
        {"outside its folder and the home", {elsewhere / "index.sqlite"}, "its other name was" + not_found},
        {"below a link in the home", {elsewhere / "linked.sqlite"}, "its other name was" + not_found},
        {"three names, both others found",
         {folder / "a.sqlite", home / "x/y/index.sqlite"},
         "its other names are " + (folder / "a.sqlite").string() + " and " +
             (home / "x/y/index.sqlite").string()},
        {"three names, one found",
         {home / "b/index.sqlite", elsewhere / "i.sqlite"},
         "one other name is " + (home / "b/index.sqlite").string() + "; the other was" + not_found},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(cv_open(other.c_str()), 0);
        for (const auto& name : k.others) {
            fs::create_directories(name.parent_path());
            fs::create_hard_link(index, name);
        }
        ASSERT_EQ(cv_open(index.c_str()), 0);
        const int names = static_cast<int>(k.others.size()) + 1;
        EXPECT_EQ(error_of(tu::query({{"op", "trash_batches"}})), names_refusal(index, names, k.where));
        // Once the others go, the index reads again.
        for (const auto& name : k.others) fs::remove(name);
        EXPECT_EQ(tu::ok(tu::query({{"op", "trash_batches"}})).size(), 1u);
    }
}

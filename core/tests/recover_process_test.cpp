// Recovering a damaged index that other processes have open. The other process's trash records
// were answered {"ok":true} and written into the file that the recovery had set aside; a
// recovery that failed (no room for the new index) left the process with no index at all, every
// request answering "database not open"; and a recovery killed while it copied left its work
// file and log beside the index for good.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvane.h"
#include "db/log_check.h"
#include "test_util.h"

extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

constexpr int64_t PAGE = 16384;  // the page size of a new index
const json MALFORMED = {{"error", "database disk image is malformed"}};

// Starts `program` with `args`; the child's standard output goes to `out` when it is not -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out = -1) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << program;
    return rc == 0 ? pid : -1;
}

// A child that the test ends (killed) if it did not wait for it.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int wait() {
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        pid = -1;
        return status;
    }
};

uint64_t serial() {
    const json r = tu::ok(tu::query({{"op", "recovery"}}));
    return r.is_object() ? r["serial"].get<uint64_t>() : 0;
}

std::set<std::string> batches_in(const std::string& file, const std::string& like) {
    std::set<std::string> out;
    for (const auto& b :
         tu::rows(file, "SELECT batch FROM trash_log WHERE batch LIKE " + tu::sql_quote(like)))
        out.insert(b.get<std::string>());
    return out;
}

ino_t inode(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_ino;
}

// An index with one Trash batch and a table of files over many pages, closed with its log
// folded into it, that a recovery may then be asked of.
class RecoverBeside : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cv_open(index.c_str()), 0);
        tu::ok(trash_record("b1"));
        tu::sql(index,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO files(path, name, size, logical) SELECT '/d/files/' || printf('%08d', i) || "
                "'-with-a-longer-name.bin', 'f' || i, i, i FROM n");
        pages = tu::rows(index, "SELECT pageno FROM dbstat WHERE name = 'files' ORDER BY pageno");
        ASSERT_GT(pages.size(), 10u);
        ASSERT_EQ(cv_open(other.c_str()), 0);
        tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_FALSE(fs::exists(index + "-wal"));
    }

    static json trash_record(const std::string& batch) {
        return tu::query(
            {{"op", "trash_record"},
             {"batch", batch},
             {"items", {{{"original", "/d/" + batch}, {"trashed", "/T/" + batch}, {"size", 7}}}}});
    }

    // Zeroes pages in the middle of the table of files, which opening does not read.
    void damage_files_table() {
        const int fd = ::open(index.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string zeros(PAGE, '\0');
        const size_t mid = pages.size() / 2;
        for (size_t i = mid; i < mid + 3; ++i)
            ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), (pages[i].get<int64_t>() - 1) * PAGE), PAGE);
        ::close(fd);
    }

    std::vector<std::string> kept_files() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (const std::string name = e.path().filename(); name.starts_with("index.sqlite.damaged-") &&
                                                              !name.ends_with("-wal") &&
                                                              !name.ends_with("-shm"))
                out.push_back(e.path());
        return out;
    }

    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string index = dir.file("index.sqlite");
    std::string other = dir.file("other.sqlite");
    json pages;
};

}  // namespace

// A second process sends trash records all along; this one meets the damage and recovers.
// Every record the other was answered ok for is in the index in service afterwards, seen from
// a new connection and from this process's own, and so is a record this process writes after.
TEST_F(RecoverBeside, EveryRecordAnotherProcessWasToldIsWrittenIsInTheIndexInService) {
    damage_files_table();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    const uint64_t before = serial();
    int stop[2], out[2];
    ASSERT_EQ(::pipe2(stop, 0), 0);
    ASSERT_EQ(::pipe2(out, 0), 0);
    for (int fd : {stop[1], out[0]}) ASSERT_EQ(::fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
    Child writer{spawn(TRASH_WRITER, {index, std::to_string(stop[0])}, out[1])};
    ::close(stop[0]);
    ::close(out[1]);
    ASSERT_GT(writer.pid, 0);

    // The writer is under way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (batches_in(index, "w-%").size() < 20) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the writer wrote no records";
        ASSERT_EQ(::waitpid(writer.pid, nullptr, WNOHANG), 0) << "the writer ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
    tu::ok(tu::query({{"op", "overview"}}));
    ASSERT_EQ(serial(), before + 1);
    const auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u);

    // It writes 20 more, then ends.
    ::close(stop[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> acknowledged;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) acknowledged.push_back(line);
    ASSERT_GE(acknowledged.size(), 40u);
    tu::ok(trash_record("t-after"));

    const std::set<std::string> in_service = batches_in(index, "w-%"), set_aside = batches_in(kept[0], "w-%");
    int missing = 0, only_set_aside = 0;
    for (const auto& b : acknowledged)
        if (!in_service.count(b)) {
            ++missing;
            only_set_aside += set_aside.count(b) ? 1 : 0;
        }
    EXPECT_EQ(missing, 0) << "of " << acknowledged.size() << " acknowledged; " << only_set_aside
                          << " of them only in the file set aside";
    EXPECT_EQ(in_service.size(), acknowledged.size());
    EXPECT_EQ(batches_in(index, "t-after"), std::set<std::string>{"t-after"});
    // This process reads the same index: its newest batches are the last of both.
    std::set<std::string> newest;
    for (const auto& b : tu::ok(tu::query({{"op", "trash_batches"}})))
        newest.insert(b["batch"].get<std::string>());
    EXPECT_TRUE(newest.count("t-after"));
    EXPECT_TRUE(newest.count(acknowledged.back())) << acknowledged.back();
    EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
}

// The new index cannot be made (a folder has the work file's name): the damaged index stays in
// service, the report says that the recovery failed and why, and it is not tried again before
// the next open, which then recovers.
TEST_F(RecoverBeside, ARecoveryThatFailsKeepsTheDamagedIndexInServiceAndSaysWhy) {
    const auto size = static_cast<int64_t>(fs::file_size(index));
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool at_open;  // whether opening meets the damage
    } cases[] = {
        {"met by a request", [&] { damage_files_table(); }, false},
        {"met at the open", [&] { fs::resize_file(index, size / 2); }, true},
    };
    const std::string work = index + ".recovering-" + std::to_string(::getpid());
    const std::string pristine = [&] {
        std::ifstream in(index, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(cv_open(other.c_str()), 0);
        for (const auto& f : kept_files())
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f + suffix);
        { std::ofstream(index, std::ios::binary | std::ios::trunc) << pristine; }
        k.damage();
        fs::create_directory(work);
        const uint64_t before = serial();
        const ino_t damaged = inode(index);

        ASSERT_EQ(cv_open(index.c_str()), 0);
        if (!k.at_open) EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        ASSERT_TRUE(report.is_object()) << report.dump();
        EXPECT_EQ(report["serial"], before + 1);
        ASSERT_TRUE(report["failed"].is_string()) << report.dump();
        EXPECT_FALSE(report["failed"].get<std::string>().empty());
        EXPECT_FALSE(report.contains("kept"));
        // The damaged index is read as far as it can be, and stays where it was.
        const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0]["batch"], "b1");
        EXPECT_TRUE(kept_files().empty());
        EXPECT_EQ(inode(index), damaged);
        // Once is enough: the next request that meets the damage does not try again.
        if (!k.at_open) EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
        EXPECT_EQ(serial(), before + 1);

        // With room for the new index, the next open recovers it.
        fs::remove(work);
        ASSERT_EQ(cv_open(index.c_str()), 0);
        if (!k.at_open) EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
        tu::ok(tu::query({{"op", "overview"}}));
        const json done = tu::ok(tu::query({{"op", "recovery"}}));
        EXPECT_EQ(done["serial"], before + 2);
        EXPECT_FALSE(done.contains("failed"));
        EXPECT_EQ(kept_files().size(), 1u);
        EXPECT_EQ(batches_in(index, "b%"), std::set<std::string>{"b1"});
    }
}

// A recovery killed while it copied leaves "<index>.recovering-<pid>" and its log. The next open
// removes those of processes that have ended, and no file of a living one or of another name.
TEST(RecoverLeftovers, WorkFilesOfEndedRecoveriesGoAtTheNextOpen) {
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    Child ended{spawn("/bin/true", {})};
    ASSERT_GT(ended.pid, 0);
    const pid_t dead = ended.pid;
    ended.wait();
    Child living{spawn("/bin/sleep", {"60"})};
    ASSERT_GT(living.pid, 0);
    const std::string d = std::to_string(dead), l = std::to_string(living.pid),
                      own = std::to_string(::getpid());
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {"index.sqlite.recovering-" + d, true},
        {"index.sqlite.recovering-" + d + "-wal", true},
        {"index.sqlite.recovering-" + d + "-shm", true},
        {"index.sqlite.recovering-" + d + "-journal", true},
        {"index.sqlite.recovering-" + d + ".new-" + d + "-0", true},
        {"index.sqlite.recovering-" + d + ".new-" + d + "-0-journal", true},
        // This process recovers nothing while it opens.
        {"index.sqlite.recovering-" + own, true},
        {"index.sqlite.recovering-" + own + "-wal", true},
        {"index.sqlite.recovering-" + l, false},
        {"index.sqlite.recovering-" + l + "-wal", false},
        {"index.sqlite.recovering-" + d + ".bak", false},
        {"index.sqlite.recovering-" + d + "-walx", false},
        {"index.sqlite.recovering-", false},
        {"index.sqlite.recovering-x" + d, false},
        {"index.sqlite.recovering-0" + d, false},
        {"other.sqlite.recovering-" + d, false},
        {"index.sqlite.damaged-20261224-101500", false},
    };
    for (const auto& f : files) tu::write_file(dir.path() / f.name, 100);
    ASSERT_EQ(cv_open(dir.file("index.sqlite").c_str()), 0);
    for (const auto& f : files) EXPECT_EQ(fs::exists(dir.path() / f.name), !f.removed) << f.name;
    tu::ok(tu::query({{"op", "overview"}}));
}

// The log of an index another process writes to all along, its checkpoints beginning it again
// under new salts now and then, is never taken for a broken one, whatever state the writes leave
// it in when it is read (a frame half written, the frames of the log before after those of the
// new one), and opening the index beside the writer recovers nothing.
TEST(LogBeside, ALogAnotherProcessIsWritingIsNeverTakenForABrokenOne) {
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    const std::string index = dir.file("index.sqlite");
    ASSERT_EQ(cv_open(index.c_str()), 0);
    ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);
    const uint64_t before = serial();
    int stop[2];
    ASSERT_EQ(::pipe2(stop, 0), 0);
    ASSERT_EQ(::fcntl(stop[1], F_SETFD, FD_CLOEXEC), 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    Child writer{spawn(TRASH_WRITER, {index, std::to_string(stop[0])}, null)};
    ::close(stop[0]);
    ::close(null);
    ASSERT_GT(writer.pid, 0);

    // Past two of the writer's checkpoints (one each thousand pages of log).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int looks = 0, opens = 0;
    for (size_t written = 0; written < 2500; ++looks) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the writer wrote " << written << " records";
        ASSERT_EQ(::waitpid(writer.pid, nullptr, WNOHANG), 0) << "the writer ended";
        ASSERT_EQ(db::check_log(index).state, db::LogState::Sound) << "after " << written << " records";
        if (looks % 50 == 0) {
            ASSERT_EQ(cv_open(index.c_str()), 0);
            ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);
            ++opens;
        }
        written = batches_in(index, "w-%").size();
    }
    ::close(stop[1]);
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(serial(), before) << "a recovery";
    EXPECT_GT(opens, 1);
}

// Recovering a damaged index that other processes have open, by its own name or by a symbolic
// link. The other process's trash records were answered {"ok":true} and written into the file
// that the recovery had set aside; a recovery that failed (no room for the new index) left the
// process with no index at all, every request answering "database not open"; and a recovery
// killed while it copied left its work file and log beside the index for good.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "db/log_check.h"
#include "test_util.h"

extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;
using namespace std::chrono_literals;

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

// Starts `program <index> <fd>` as `child`, a child that goes on until the pipe <fd> ends: the
// test ends it by closing `stop`, and reads its standard output from `out`.
void spawn_piped(const std::string& program, const std::string& index, Child& child, int& stop, int& out) {
    int s[2], o[2];
    if (::pipe2(s, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    // The child's ends alone are inherited.
    ::fcntl(s[0], F_SETFD, 0);
    child.pid = spawn(program, {index, std::to_string(s[0])}, o[1]);
    ::close(s[0]);
    ::close(o[1]);
    stop = s[1];
    out = o[0];
}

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

// The next line the child writes to `fd`, without its end; what came before the pipe ended.
std::string read_line(int fd) {
    std::string line;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

// Starts a use_holder child on `index` as `holder` and returns once it holds the use lock; it
// lets go when `stop` is closed.
void hold_use_lock(const std::string& index, Child& holder, int& stop) {
    int out;
    spawn_piped(USE_HOLDER, index, holder, stop, out);
    ASSERT_GT(holder.pid, 0);
    const std::string said = read_line(out);
    ::close(out);
    ASSERT_EQ(said, "held");
}

// Whether some process holds the gate of the index's use lock (byte 0 of "<index>.lock"), as a
// recovery does while it waits for the requests under way to end.
bool gate_held(const std::string& index) {
    const int fd = ::open((index + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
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

    // A process of its own holds the use lock, as a long request does, while this one meets
    // the damage (at the open, or in a request) and recovers.
    void recover_beside_a_holder(bool at_open);

    // See the tests of a recovery put off and then due on a file this process must not write.
    void put_off_then_served_read_only(const std::function<json(const std::string&)>& swap);

    // Damages the index, starts a writer of trash records on it by the name `theirs`, and meets
    // the damage in this process, which reached the index by the name `ours`. Checks that every
    // record the writer was told is written is in the index in service, and that a symbolic link
    // among the names is still one, to the new index, with nothing beside it of its name.
    void writer_beside_recovery(const std::string& ours, const std::string& theirs) {
        ASSERT_EQ(::symlink("index.sqlite", link.c_str()), 0);
        damage_files_table();
        ASSERT_EQ(cv_open(ours.c_str()), 0);
        const uint64_t before = serial();
        Child writer;
        int stop, out;
        spawn_piped(TRASH_WRITER, theirs, writer, stop, out);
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
        ::close(stop);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        ::close(out);
        const int status = writer.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> acknowledged;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) acknowledged.push_back(line);
        ASSERT_GE(acknowledged.size(), 40u);
        tu::ok(trash_record("t-after"));

        const std::set<std::string> in_service = batches_in(index, "w-%"),
                                    set_aside = batches_in(kept[0], "w-%");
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

        // The link leads to the index in service, and no lock, log or file set aside is named
        // after it.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "index.sqlite");
        EXPECT_EQ(inode(link), inode(index));
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("link.sqlite.")) << e.path();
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
    std::string link = dir.file("link.sqlite");  // a symbolic link to the index, for the tests that make one
    json pages;
};

}  // namespace

// A second process sends trash records all along; this one meets the damage and recovers.
// Every record the other was answered ok for is in the index in service afterwards, seen from
// a new connection and from this process's own, and so is a record this process writes after.
TEST_F(RecoverBeside, EveryRecordAnotherProcessWasToldIsWrittenIsInTheIndexInService) {
    writer_beside_recovery(index, index);
}

// A process that reached the index through a symbolic link set the link itself aside when it
// recovered, and put a second index at the link's name, while the writer behind the real name
// went on with the damaged file; one behind the link, beside a recovery through the real name,
// wrote into the file set aside, as its lock was named after the link.
TEST_F(RecoverBeside, ARecoveryThroughALinkKeepsEveryRecordOfAWriterBehindTheRealName) {
    writer_beside_recovery(link, index);
}

TEST_F(RecoverBeside, ARecoveryThroughTheRealNameKeepsEveryRecordOfAWriterBehindALink) {
    writer_beside_recovery(index, link);
}

// Two writers, one behind a symbolic link and one behind the real name; the one behind the link
// is killed midway (inside a request, as like as not), and this process, which reached the index
// through the link too, meets the damage and recovers while the other goes on. Every record
// either was told is written is in the index in service, and nothing is named after the link.
TEST_F(RecoverBeside, AWriterKilledBehindALinkLosesNothingOfEitherNameThroughARecovery) {
    ASSERT_EQ(::symlink("index.sqlite", link.c_str()), 0);
    damage_files_table();
    ASSERT_EQ(cv_open(link.c_str()), 0);
    const uint64_t before = serial();
    Child killed, survivor;
    int killed_stop, killed_out, survivor_stop, survivor_out;
    spawn_piped(TRASH_WRITER, link, killed, killed_stop, killed_out);
    spawn_piped(TRASH_WRITER, index, survivor, survivor_stop, survivor_out);
    ASSERT_GT(killed.pid, 0);
    ASSERT_GT(survivor.pid, 0);
    const auto lines_of = [](int fd) {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        ::close(fd);
        std::vector<std::string> out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    };

    // Both are under way (each writes batches "w-0", "w-1", ...: together they pass 40).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tu::rows(index, "SELECT COUNT(*) FROM trash_log WHERE batch LIKE 'w-%'")[0].get<int64_t>() < 40) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the writers wrote no records";
        ASSERT_EQ(::waitpid(killed.pid, nullptr, WNOHANG), 0) << "the writer behind the link ended";
        ASSERT_EQ(::waitpid(survivor.pid, nullptr, WNOHANG), 0) << "the writer behind the real name ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    const int killed_status = killed.wait();
    ASSERT_TRUE(WIFSIGNALED(killed_status)) << killed_status;
    ::close(killed_stop);
    const std::vector<std::string> killed_acks = lines_of(killed_out);

    EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
    tu::ok(tu::query({{"op", "overview"}}));
    ASSERT_EQ(serial(), before + 1);
    ASSERT_EQ(kept_files().size(), 1u);

    ::close(survivor_stop);
    const std::vector<std::string> survivor_acks = lines_of(survivor_out);
    const int survivor_status = survivor.wait();
    ASSERT_TRUE(WIFEXITED(survivor_status) && WEXITSTATUS(survivor_status) == 0) << survivor_status;
    ASSERT_GE(survivor_acks.size(), 20u);

    // Each writer's batches are in the index in service as often as it was told they were
    // written: the same names from two writers count twice.
    std::map<std::string, int> told, in_service;
    for (const auto* acks : {&killed_acks, &survivor_acks})
        for (const auto& b : *acks) ++told[b];
    for (const auto& b : tu::rows(index, "SELECT batch FROM trash_log WHERE batch LIKE 'w-%'"))
        ++in_service[b.get<std::string>()];
    int missing = 0;
    for (const auto& [batch, n] : told) missing += std::max(0, n - in_service[batch]);
    EXPECT_EQ(missing, 0) << "of " << killed_acks.size() << " + " << survivor_acks.size() << " acknowledged";
    EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(inode(link), inode(index));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("link.sqlite.")) << e.path();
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
        // The file alone: a log the index recovered in the case before left is another file's.
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(index + suffix);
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
        EXPECT_EQ(report["retrying"], json(false)) << report.dump();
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
        // Writing goes on where it can: into the damaged index when a request met the damage,
        // while one that could not be opened is only read.
        const json wrote = trash_record("t-failed");
        if (k.at_open) {
            ASSERT_TRUE(wrote.contains("error")) << wrote.dump();
            EXPECT_EQ(wrote["error"], "attempt to write a readonly database");
        } else {
            tu::ok(wrote);
            EXPECT_EQ(batches_in(index, "t-%"), std::set<std::string>{"t-failed"});
        }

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
        EXPECT_EQ(batches_in(index, "t-%").size(), k.at_open ? 0u : 1u);
    }
}

// The recovery waited 20 s for another process's request to end, holding every new request of
// every process back meanwhile (a third process's request waited 21 s), then gave up until the
// next open. It now steps back after about a second, the damaged index stays in service, and
// once the index is free a later request recovers it.
void RecoverBeside::recover_beside_a_holder(bool at_open) {
    using Clock = std::chrono::steady_clock;
    if (at_open)
        fs::resize_file(index, fs::file_size(index) / 2);
    else
        damage_files_table();
    if (!at_open) ASSERT_EQ(cv_open(index.c_str()), 0);
    const uint64_t before = serial();
    const ino_t damaged = inode(index);
    Child holder;
    int stop;
    ASSERT_NO_FATAL_FAILURE(hold_use_lock(index, holder, stop));

    // The recovery runs on a thread of its own, so that a third process can send a request
    // while it waits.
    std::atomic<bool> ended{false};
    int opened = -1;
    json met;
    Clock::duration took{};
    std::thread recovering([&] {
        const auto t0 = Clock::now();
        if (at_open)
            opened = cv_open(index.c_str());
        else
            met = tu::query({{"op", "overview"}});
        took = Clock::now() - t0;
        ended = true;
    });
    const auto until = Clock::now() + 60s;
    while (!gate_held(index) && !ended && Clock::now() < until) std::this_thread::sleep_for(1ms);
    // A third process sends a plain request. (Opening meets only the damage made at the open,
    // and a process that met it would want to recover the index too.)
    if (!at_open) {
        const auto r0 = Clock::now();
        Child requester{spawn(QUERY_PROCESS, {index, R"({"op":"trash_batches"})"})};
        const int status = requester.pid > 0 ? requester.wait() : -1;
        EXPECT_LT(Clock::now() - r0, 5s) << "the third process's request waited on the recovery";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the third process ended with " << status << " (3: its open failed)";
    }
    recovering.join();
    EXPECT_LT(took, 5s) << "the recovery did not step back";
    if (at_open)
        EXPECT_EQ(opened, 0);
    else
        EXPECT_EQ(met, MALFORMED);

    // The damaged index stays in service, and says why; requests that follow soon do not try
    // again (each try holds every process back for a second).
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(report.value("serial", uint64_t{0}), before + 1) << report.dump();
    EXPECT_EQ(report.value("failed", ""), "the index stayed in use by another program") << report.dump();
    EXPECT_EQ(report["retrying"], json(true)) << report.dump();
    const auto r1 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0]["batch"], "b1");
        if (!at_open) EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
    }
    EXPECT_LT(Clock::now() - r1, 3s) << "requests in the pause tried to recover again";
    EXPECT_EQ(inode(index), damaged);
    EXPECT_TRUE(kept_files().empty());

    // Once the other request has ended, a later request recovers the index.
    ::close(stop);
    const int status = holder.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto deadline = Clock::now() + 30s;
    while (serial() < before + 2) {
        ASSERT_LT(Clock::now(), deadline) << "no request tried to recover again";
        (void)tu::query({{"op", at_open ? "trash_batches" : "overview"}});
        std::this_thread::sleep_for(5ms);
    }
    const json done = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(done["serial"], before + 2);
    EXPECT_FALSE(done.contains("failed")) << done.dump();
    EXPECT_EQ(kept_files().size(), 1u);
    EXPECT_NE(inode(index), damaged);
    tu::ok(tu::query({{"op", "overview"}}));
    tu::ok(trash_record("t-after"));
    EXPECT_EQ(batches_in(index, "%"), (std::set<std::string>{"b1", "t-after"}));
}

TEST_F(RecoverBeside, ARecoveryMetByARequestStepsBackWhileTheIndexIsInUseAndTriesAgainLater) {
    recover_beside_a_holder(false);
}

TEST_F(RecoverBeside, ARecoveryAtTheOpenStepsBackWhileTheIndexIsInUseAndTriesAgainLater) {
    recover_beside_a_holder(true);
}

// An index opened beside another index's log while another process holds the use lock (a
// request of its under way) but no connection to the index: nobody has the index open, so its
// first open judges the log, sets it aside and shows the index's own rows. SQLite alone would
// apply the log to what it reads, and the other index's Trash history would show in place of
// this one's.
TEST_F(RecoverBeside, AnotherIndexsLogIsSetAsideAtTheOpenWhileAnotherProcessHoldsOnlyTheUseLock) {
    const std::string another = dir.file("another.sqlite");
    ASSERT_EQ(cv_open(another.c_str()), 0);
    // A reader keeps the other index's records in its log, as a process that has it open does.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(another.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM trash_log;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int i = 1; i <= 5; ++i) tu::ok(trash_record("x" + std::to_string(i)));
    const std::string log = [&] {
        std::ifstream in(another + "-wal", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    ASSERT_EQ(cv_open(other.c_str()), 0);
    ASSERT_GT(log.size(), 32u);
    { std::ofstream(index + "-wal", std::ios::binary | std::ios::trunc) << log; }
    ASSERT_EQ(db::check_log(index).state, db::LogState::Foreign);

    Child holder;
    int stop;
    ASSERT_NO_FATAL_FAILURE(hold_use_lock(index, holder, stop));
    ASSERT_EQ(cv_open(index.c_str()), 0);
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_TRUE(report.contains("foreign_log")) << report.dump();
    std::set<std::string> shown;
    for (const auto& b : tu::ok(tu::query({{"op", "trash_batches"}})))
        shown.insert(b["batch"].get<std::string>());
    EXPECT_EQ(shown, std::set<std::string>{"b1"}) << "the other index's log was read";
    EXPECT_TRUE(kept_files().empty());
    EXPECT_EQ(fs::file_size(report["foreign_log"].get<std::string>()), log.size());
    ::close(stop);
    const int status = holder.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(cv_open(other.c_str()), 0);
}

// A recovery put off while another process had the index in use, and then the file at the
// path swapped for a damaged copy that this process must not write (`swap` makes it so, given
// the copy's path before it takes the index's place, and says what a request then answers):
// the requests after the pause set nothing aside and rename nothing.
void RecoverBeside::put_off_then_served_read_only(const std::function<json(const std::string&)>& swap) {
    using Clock = std::chrono::steady_clock;
    damage_files_table();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    Child holder;
    int stop;
    ASSERT_NO_FATAL_FAILURE(hold_use_lock(index, holder, stop));
    EXPECT_EQ(tu::query({{"op", "overview"}}), MALFORMED);
    const auto put_off = Clock::now();
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_EQ(report["retrying"], json(true)) << report.dump();
    ::close(stop);
    const int status = holder.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string copy = dir.file("copy.sqlite");
    fs::copy_file(index, copy);
    const json answer = swap(copy);
    ASSERT_EQ(::rename(copy.c_str(), index.c_str()), 0);
    const ino_t swapped = inode(index);
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename());
        return out;
    };
    const std::set<std::string> before = names();

    // Requests until well past the pause after which the put-off recovery was due (2 s).
    while (Clock::now() < put_off + 4s) {
        EXPECT_EQ(tu::query({{"op", "overview"}}), answer);
        if (names() != before) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(kept_files().empty());
    EXPECT_EQ(inode(index), swapped);
    EXPECT_EQ(tu::ok(tu::query({{"op", "recovery"}}))["serial"], report["serial"]);
}

// The copy has a second name: it is not even read.
TEST_F(RecoverBeside, ARecoveryPutOffAndThenDueOnAFileOfTwoNamesRenamesNothing) {
    put_off_then_served_read_only([&](const std::string& copy) {
        fs::create_hard_link(copy, dir.file("second.sqlite"));
        return json{
            {"error", "the index cannot be read: " + index + " has 2 names (hard links); its other name is " +
                          dir.file("second.sqlite") +
                          ". The file is one, but SQLite keeps a write-ahead log and shared memory beside "
                          "each name, so what is written under one name is not seen under another. Give "
                          "the file one name again: copy it to a new name and move the copy over it, or "
                          "remove the other name"}};
    });
    EXPECT_EQ(fs::hard_link_count(index), 2u);
}

// The index's scan lock is a link, which is never followed: the copy is read as far as it goes.
TEST_F(RecoverBeside, ARecoveryPutOffAndThenDueOnAFileServedReadOnlyRenamesNothing) {
    put_off_then_served_read_only([&](const std::string&) {
        fs::remove(index + ".scan-lock");
        fs::create_symlink(dir.file("elsewhere"), index + ".scan-lock");
        return MALFORMED;
    });
    EXPECT_TRUE(fs::is_symlink(index + ".scan-lock"));
    EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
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
        if (looks % 20 == 0) {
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

// An index renamed while another process writes to it leaves its log (and the log's index in
// shared memory) at the old name. A new index made there by a second process took that log over:
// the records of the renamed file were applied into the new index, and lost to the renamed one.
// Now the log is known for the renamed file's: the new index sets it aside and starts with none of
// it, and the renamed file with the log beside it again holds every record the writer was told
// is written, those after the rename too.
TEST(LogBeside, ALogLeftAtTheNameOfAnIndexRenamedWhileOpenIsNotTakenOverByANewIndexThere) {
    tu::TempDir dir, again;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    const std::string index = dir.file("index.sqlite"), renamed = dir.file("renamed.sqlite");
    Child writer;
    int stop = -1, out = -1;
    spawn_piped(TRASH_WRITER, index, writer, stop, out);
    ASSERT_GT(writer.pid, 0);
    std::set<std::string> told;
    while (told.size() < 30) {
        const std::string line = read_line(out);
        ASSERT_FALSE(line.empty()) << "the writer ended";
        told.insert(line);
    }
    fs::rename(index, renamed);
    // Written after the rename, into the log at the old name.
    for (size_t before = told.size(); told.size() < before + 10;) {
        const std::string line = read_line(out);
        ASSERT_FALSE(line.empty()) << "the writer ended";
        told.insert(line);
    }
    ::kill(writer.pid, SIGKILL);
    writer.wait();
    for (std::string line; !(line = read_line(out)).empty();) told.insert(line);
    ::close(stop);
    ::close(out);
    ASSERT_FALSE(fs::exists(index));
    ASSERT_TRUE(fs::exists(index + "-wal"));

    // A second process makes a new index at the old name.
    const uint64_t before = serial();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_TRUE(batches_in(index, "w-%").empty());
    EXPECT_TRUE(tu::ok(tu::query({{"op", "trash_batches"}})).empty());
    EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(serial(), before + 1);
    ASSERT_TRUE(report.contains("foreign_log")) << report.dump();
    const std::string aside = report["foreign_log"];
    ASSERT_TRUE(fs::exists(aside));
    ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);

    const std::string copy = again.file("renamed.sqlite");
    fs::copy_file(renamed, copy);
    fs::copy_file(aside, copy + "-wal");
    const auto kept = batches_in(copy, "w-%");
    std::vector<std::string> lost;
    std::set_difference(told.begin(), told.end(), kept.begin(), kept.end(), std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << told.size() << " records lost, the first "
                              << (lost.empty() ? "" : lost[0]);
}

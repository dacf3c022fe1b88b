// Two processes on one index, the index inside the folder they scan. SQLite's locks are POSIX
// locks of the process: when a process that had the index open opened and closed one of its
// files outside SQLite (its second scan's file checks, a second open, the duplicate pass over the
// index's own files), it lost them, the next other process to close its connection took the log
// for its own and deleted it, and the first one wrote on into a deleted file: a killed process
// lost its writes, and one that exited wrote its checkpoint over what the other had committed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "db/log_base.h"
#include "db/log_check.h"
#include "db/recover.h"
#include "db/schema.h"
#include "test_util.h"

extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

// The core in a child process (core_process), driven a line at a time.
class CoreProcess {
  public:
    explicit CoreProcess(const std::string& index) : m_child({CORE_PROCESS, index}) {}

    // The answer to one command; empty (and a failure) when the process ended first.
    std::string ask(const std::string& command) {
        if (!m_child.send(command + "\n")) {
            ADD_FAILURE() << "core_process does not read: " << command;
            return {};
        }
        if (auto answer = m_child.line()) return *answer;
        ADD_FAILURE() << "core_process ended before it answered " << command << " (status "
                      << m_child.finish() << ")";
        return {};
    }
    json reply(const std::string& request) { return json::parse(ask("q " + request), nullptr, false); }

    // Ends the process normally and waits for it; its wait status.
    int exit() { return m_child.finish(); }
    void kill() { m_child.kill(); }
    pid_t pid() const { return m_child.pid(); }

  private:
    tu::Piped m_child;
};

// What cvq prints for `requests` on `index`, a reply a line.
std::vector<json> cvq(const std::string& index, const std::vector<std::string>& requests) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{CVQ, "--db", index};
    args.insert(args.end(), requests.begin(), requests.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, CVQ, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(rc, 0) << "cvq did not start";
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "cvq ended with status " << status << ": " << text;
    std::vector<json> replies;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line, nullptr, false));
    return replies;
}

size_t rules_seen_by_cvq(const std::string& index) {
    const auto replies = cvq(index, {R"({"op":"rules"})"});
    if (replies.size() != 1 || !replies[0].contains("ok")) {
        ADD_FAILURE() << "cvq's rules: " << (replies.empty() ? "nothing" : replies[0].dump());
        return 0;
    }
    return replies[0]["ok"].size();
}

// Whether process `pid` holds a POSIX lock on the file at `path` (/proc/locks lists each lock
// with its process and the file's device and inode).
bool holds_lock(pid_t pid, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // "1: POSIX  ADVISORY  READ 17095 fe:00:10953616 1073741826 1073742335"
        if (w.size() >= 6 && w[1] == "POSIX" && w[4] == std::to_string(pid) && w[5] == file) return true;
    }
    return false;
}

// The descriptors of process `pid` that lead to a log or shared memory whose name is gone.
std::vector<std::string> deleted_logs(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string to = fs::read_symlink(e.path(), ec).string();
        if (to.find("(deleted)") != std::string::npos &&
            (to.find("-wal") != std::string::npos || to.find("-shm") != std::string::npos))
            out.push_back(to);
    }
    return out;
}

std::string rule(int n) {
    return json{{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "~/kept-" + std::to_string(n)}}.dump();
}

class IndexLocks : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root / "data");
        fs::create_directories(root / "files");
        for (int i = 0; i < 20; ++i) tu::write_file(root / "files" / ("f" + std::to_string(i)), 3000 + i);
    }

    std::string scan_request() const { return json{{"roots", {root.string()}}, {"dup_min_size", 1}}.dump(); }

    // Copies the index's log whole into its file and begins it again, once nothing (a scan's
    // upkeep) reads it.
    void fold_log_in() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
            if (fs::file_size(index + "-wal") == 0) return;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the log was never copied whole";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Damages the index in a way opening does not meet: a table of files over many pages, folded
    // into the file, with pages in its middle zeroed. The next request that reads it meets it.
    void damage_index() {
        tu::sql(index,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO files(path, name, size, logical) SELECT '/d/files/' || printf('%08d', i) || "
                "'-with-a-longer-name.bin', 'f' || i, i, i FROM n");
        const json pages = tu::rows(index, "SELECT pageno FROM dbstat WHERE name = 'files' ORDER BY pageno");
        ASSERT_GT(pages.size(), 10u);
        fold_log_in();
        constexpr int64_t PAGE = 16384;
        const int fd = ::open(index.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string zeros(PAGE, '\0');
        for (size_t i = pages.size() / 2; i < pages.size() / 2 + 3; ++i)
            ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), (pages[i].get<int64_t>() - 1) * PAGE), PAGE);
        ::close(fd);
    }

    // Sends `a` requests that read every file until one meets the damage; then a recovery has
    // made a new index.
    void meet_damage(CoreProcess& a) {
        const ino_t damaged = fs::status(index).type() == fs::file_type::regular ? inode_of(index) : 0;
        for (int i = 0; i < 3 && inode_of(index) == damaged; ++i) (void)a.reply(R"({"op":"overview"})");
        ASSERT_NE(inode_of(index), damaged) << "no recovery";
    }

    static int64_t files_in(const std::string& file) {
        return tu::rows(file, "SELECT count(*) FROM files")[0].get<int64_t>();
    }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    struct OlderCopy {
        int64_t files = 0;  // in the copy
        std::string log;    // the log beside it, as it was left
    };
    // A copy of the index, taken after a scan of `files` more files, put back beside a log
    // written on a later version of it: a second scan of as many more files folded into the
    // file, then a reindex of 3 files kept in the log by a reader, and both ended as a crash
    // ends them.
    OlderCopy older_copy_beside_newer_log(int files) {
        OlderCopy out;
        const std::string backup = dir.file("backup.sqlite");
        // Enough files that the index's tables take several pages each.
        for (int i = 0; i < files; ++i) tu::write_file(root / "files" / ("e" + std::to_string(i)), 100 + i);
        {
            CoreProcess a(index);
            EXPECT_NE(a.ask("scan " + scan_request()).find("\"done\""), std::string::npos);
            EXPECT_EQ(a.exit(), 0);
        }
        tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
        fs::copy_file(index, backup);
        out.files = files_in(backup);
        for (int i = 0; i < files; ++i) tu::write_file(root / "files" / ("g" + std::to_string(i)), 5000 + i);
        {
            CoreProcess a(index);
            EXPECT_NE(a.ask("scan " + scan_request()).find("\"done\""), std::string::npos);
            EXPECT_EQ(a.exit(), 0);
        }
        // The later scan folded into the file.
        tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
        // A reader keeps the log from being folded in; a small change is written, and both end
        // as a crash ends them.
        tu::SqliteShell reader(index);
        EXPECT_TRUE(reader.run("BEGIN; SELECT count(*) FROM files;"));
        for (int i = 0; i < 3; ++i) tu::write_file(root / "files" / ("h" + std::to_string(i)), 7000 + i);
        {
            CoreProcess a(index);
            const json paths = {(root / "files" / "h0").string(), (root / "files" / "h1").string(),
                                (root / "files" / "h2").string()};
            const json r = a.reply(json{{"op", "reindex"}, {"paths", paths}}.dump());
            EXPECT_TRUE(r.contains("ok")) << r.dump();
            a.kill();
        }
        reader.kill();
        EXPECT_GT(fs::file_size(index + "-wal"), 0u);
        out.log = contents(index + "-wal");
        fs::copy_file(backup, index, fs::copy_options::overwrite_existing);
        return out;
    }

    static ino_t inode_of(const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    fs::path root = dir.file("home");
    std::string index = (root / "data" / "index.sqlite").string();
    std::string link = dir.file("link.sqlite");  // a second name of the index, for the other process
};

}  // namespace

// For each pass that opened the index's files outside SQLite, and without one, then ended by a
// kill or by a normal exit while the other process (cvq, through a symbolic link to the index)
// wrote: the first process keeps its locks on the index and its shared memory, cvq's read deletes
// nothing under it, its next scan ends well, and every write either was answered ok for is in the
// index afterwards.
TEST_F(IndexLocks, AProcessKeepsItsLocksAndEveryWriteOfBothProcessesStays) {
    struct Pass {
        const char* name;
        std::function<void(CoreProcess&)> run;
    };
    const std::vector<Pass> passes = {
        {"nothing", [](CoreProcess&) {}},
        {"a second open of the index", [&](CoreProcess& a) { EXPECT_EQ(a.ask("open " + index), "0"); }},
        {"a second scan",
         [&](CoreProcess& a) {
             EXPECT_NE(a.ask("scan " + scan_request()).find("\"done\""), std::string::npos);
         }},
        {"a recovery",
         [&](CoreProcess& a) {
             damage_index();
             meet_damage(a);
         }},
        {"a follow of the index another process recovered",
         [&](CoreProcess& a) {
             damage_index();
             CoreProcess other(index);
             meet_damage(other);
             EXPECT_EQ(other.exit(), 0);
             EXPECT_TRUE(a.reply(R"({"op":"roots"})").contains("ok"));
         }},
        {"a duplicate pass beside twins of the index's own files",
         [&](CoreProcess& a) {
             fs::copy_file(index, root / "files" / "twin.sqlite");
             fs::copy_file(index + "-shm", root / "files" / "twin.sqlite-shm");
             EXPECT_NE(a.ask("scan " + scan_request()).find("\"done\""), std::string::npos);
         }},
    };
    for (const Pass& pass : passes)
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(std::string(pass.name) + (killed ? ", then killed" : ", then ended"));
            fs::remove_all(root / "data");
            fs::create_directories(root / "data");
            for (const char* twin : {"twin.sqlite", "twin.sqlite-shm"}) fs::remove(root / "files" / twin);
            CoreProcess a(index);
            ASSERT_GT(a.pid(), 0);
            // The other process reaches the index by a second name, a symbolic link.
            fs::remove(link);
            fs::create_symlink(index, link);
            const std::string first = a.ask("scan " + scan_request());
            ASSERT_NE(first.find("\"done\""), std::string::npos) << first;
            const size_t base = rules_seen_by_cvq(link);
            pass.run(a);
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.reply(rule(i)).contains("ok"));

            EXPECT_TRUE(holds_lock(a.pid(), index)) << "no lock on the index";
            EXPECT_TRUE(holds_lock(a.pid(), index + "-shm")) << "no lock on its shared memory";
            EXPECT_EQ(rules_seen_by_cvq(link), base + 5);
            EXPECT_EQ(deleted_logs(a.pid()), std::vector<std::string>{});
            const std::string next = a.ask("scan " + scan_request());
            EXPECT_NE(next.find("\"done\""), std::string::npos) << next;
            EXPECT_EQ(deleted_logs(a.pid()), std::vector<std::string>{});

            size_t expected = base + 5;
            if (killed) {
                a.kill();
            } else {
                const auto added = cvq(link, {rule(100)});
                ASSERT_EQ(added.size(), 1u);
                EXPECT_TRUE(added[0].contains("ok")) << added[0].dump();
                ++expected;
                EXPECT_EQ(a.exit(), 0);
            }
            EXPECT_EQ(rules_seen_by_cvq(index), expected);
            EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
        }
}

// A copy of the index put back (from a backup) beside a log written on a later version of it:
// the log carries the index's id, its frames chain, and SQLite applied it, its pages over pages
// they were not written on: the index read as damaged ("wrong # of entries in index") and the
// next request's recovery set it aside and started empty. The log is set aside like another
// file's, and the copy is read as it is.
TEST_F(IndexLocks, AnOlderCopyOfTheIndexBesideANewerLogIsReadAsItIs) {
    const OlderCopy copy = older_copy_beside_newer_log(400);
    const int64_t backed_up = copy.files;
    const std::string& log = copy.log;

    ASSERT_EQ(cv_open(index.c_str()), 0);
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_TRUE(report.is_object() && report.contains("foreign_log")) << report.dump();
    EXPECT_FALSE(report.contains("kept")) << report.dump();
    EXPECT_FALSE(fs::exists(index + "-wal") && fs::file_size(index + "-wal") == log.size());
    EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
    EXPECT_EQ(files_in(index), backed_up);
    const json roots = tu::ok(tu::query({{"op", "roots"}}));
    ASSERT_EQ(roots.size(), 1u) << roots.dump();
    tu::ok(tu::query({{"op", "folder"}, {"path", root.string()}}));
    EXPECT_EQ(db::last_recovery()->first, tu::ok(tu::query({{"op", "recovery"}}))["serial"].get<uint64_t>());
    ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);
}

// The same copy and log met by two starts at once, one reading and one writing: the first to
// judge the log let go of its proof between its first look and its integrity checks, and the
// other, which had found the proof taken and went on, read and wrote through the log that was
// then set aside: its reads came from a view that was not whole, and a write it was told was
// done went with the log. Each start now either judges the log holding the proof to the end or
// waits for the judgement under way: every read is of the copy as it is, every write answered
// ok stays, and the index reads whole.
TEST_F(IndexLocks, TwoStartsAtOnceBesideAnOlderCopyAndANewerLogReadNothingOfThatLog) {
    const OlderCopy copy = older_copy_beside_newer_log(2000);
    const std::string file = contents(index), shm = contents(index + "-shm");
    const int64_t counted =
        tu::rows(index, "SELECT file_count FROM scans ORDER BY id DESC LIMIT 1")[0].get<int64_t>();
    auto put = [](const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    };
    // The answers of one start, a line each, and whether every one was ok.
    struct Start {
        std::vector<json> replies;
        bool ok = false;
    };
    auto finish = [](tu::Piped& child) {
        Start out;
        while (auto line = child.line()) out.replies.push_back(json::parse(*line, nullptr, false));
        const int status = child.finish();
        out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return out;
    };
    std::mt19937 random(95);
    int written = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* beside : {"-wal", "-shm", "-journal"}) fs::remove(index + beside);
        put(index, file);
        put(index + "-wal", copy.log);
        put(index + "-shm", shm);
        const std::string added = (root / "files" / ("new" + std::to_string(round))).string();
        tu::write_file(added, 900 + round);
        const std::string reindex = json{{"op", "reindex"}, {"paths", {added}}}.dump();
        const std::string roots = R"({"op":"roots"})";
        // The reader first in even rounds, the writer in odd ones; the other 0 to 20 ms later.
        const bool reader_first = round % 2 == 0;
        const auto later = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
        std::optional<tu::Piped> reader, writer;
        auto start = [&](std::optional<tu::Piped>& child) {
            if (&child == &reader)
                child.emplace(std::vector<std::string>{QUERY_PROCESS, index, roots});
            else
                child.emplace(std::vector<std::string>{QUERY_PROCESS, index, reindex, roots});
        };
        start(reader_first ? reader : writer);
        std::this_thread::sleep_for(later);
        start(reader_first ? writer : reader);
        const Start read = finish(*reader), wrote = finish(*writer);

        ASSERT_TRUE(read.ok) << (read.replies.empty() ? "no reply" : read.replies[0].dump());
        ASSERT_EQ(read.replies.size(), 1u);
        const int64_t seen = read.replies[0]["ok"][0]["fileCount"].get<int64_t>();
        if (wrote.ok) {
            ++written;
            ASSERT_EQ(wrote.replies.size(), 2u);
            EXPECT_EQ(wrote.replies[1]["ok"][0]["fileCount"], counted + 1) << wrote.replies[1].dump();
            EXPECT_TRUE(seen == counted || seen == counted + 1) << read.replies[0].dump();
            EXPECT_EQ(tu::rows(index, "SELECT count(*) FROM files WHERE path = '" + added + "'"),
                      json::array({1}))
                << "a write answered ok is gone";
        } else {
            EXPECT_EQ(seen, counted) << read.replies[0].dump();
        }
        EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
        EXPECT_EQ(files_in(index), copy.files + (wrote.ok ? 1 : 0));
    }
    // A start that waited and then gave up would show here.
    EXPECT_EQ(written, 20);
}

// A log of committed frames left by a writer that was killed made the next open read the whole
// file twice over (SQLite's integrity check with the log and without it), seconds for a large
// index, to tell a file put back from an older copy. A file whose state is still the one its
// writer noted beside the log is the one the log was written on, and is not read; the same bytes
// written over it again (as putting a copy back does) make it another file, checked in full.
TEST_F(IndexLocks, ALogLeftByAKilledWriterBesideTheFileItWroteOnIsJudgedWithoutReadingTheFile) {
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "the file written again" : "the file as the writer left it");
        fs::remove_all(root / "data");
        fs::create_directories(root / "data");
        const size_t base = [&] {
            CoreProcess a(index);
            EXPECT_NE(a.ask("scan " + scan_request()).find("\"done\""), std::string::npos);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(a.reply(rule(i)).contains("ok"));
            const size_t seen = a.reply(R"({"op":"rules"})")["ok"].size();
            a.kill();
            return seen;
        }();
        ASSERT_GT(fs::file_size(index + "-wal"), 0u);
        if (rewritten) {
            const std::string bytes = contents(index);
            std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
        }
        EXPECT_EQ(db::on_noted_base(index), !rewritten);
        const uint64_t checks = db::whole_checks();
        const uint64_t serial = db::last_recovery() ? db::last_recovery()->first : 0;
        ASSERT_EQ(cv_open(index.c_str()), 0);
        // Of a file another than the one noted, the check with the log finds it whole.
        EXPECT_EQ(db::whole_checks(), checks + (rewritten ? 1 : 0));
        EXPECT_EQ(db::last_recovery() ? db::last_recovery()->first : 0, serial)
            << "a recovery, or a log set aside";
        EXPECT_EQ(tu::ok(tu::query({{"op", "rules"}})).size(), base);
        ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);
        EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
    }
}

// Every transaction the index's writers commit carries the index's header, and its id, into the
// log: a log none of whose frames carries the id is another file's. Left by a writer killed after
// a checkpoint had begun the log again and only ordinary writes followed (one in a transaction of
// its own, one in BEGIN ... COMMIT, neither of which touches the header by itself), the log is
// the index's: it is judged sound, nothing is recovered or set aside, and the writes are there.
// So after a scan and a further open, whose connections are opened on a file the process has open.
TEST_F(IndexLocks, ALogLeftByAKilledWriterOfOrdinaryWritesIsTheIndexsOwn) {
    for (const bool scanned : {false, true})
        for (const bool in_begin : {false, true}) {
            SCOPED_TRACE(
                std::string(scanned ? "after a scan" : "without a scan") +
                (in_begin ? ", a write in BEGIN ... COMMIT" : ", a write in a transaction of its own"));
            fs::remove_all(root / "data");
            fs::create_directories(root / "data");
            CoreProcess a(index);
            ASSERT_GT(a.pid(), 0);
            // A scan, and an open again: its write connection is a further one to a file this
            // process has open.
            if (scanned) {
                ASSERT_NE(a.ask("scan " + scan_request()).find("\"done\""), std::string::npos);
                ASSERT_EQ(a.ask("open " + index), "0");
            }
            for (int i = 0; i < 2; ++i) ASSERT_TRUE(a.reply(rule(i)).contains("ok"));
            const json rules = a.reply(R"({"op":"rules"})");
            ASSERT_TRUE(rules.contains("ok"));
            int64_t doomed = -1;
            for (const json& r : rules["ok"])
                if (r["pattern"] == "~/kept-1") doomed = r["id"].get<int64_t>();
            ASSERT_GE(doomed, 0) << rules.dump();
            const size_t before = rules["ok"].size();
            // The log begun again: a checkpoint copies it whole once the scan's upkeep has let go.
            fold_log_in();
            // One write: a statement in a transaction of its own, or a rule added in BEGIN ... COMMIT.
            if (in_begin)
                ASSERT_TRUE(a.reply(rule(7)).contains("ok"));
            else
                ASSERT_TRUE(a.reply(json{{"op", "rule_delete"}, {"id", doomed}}.dump()).contains("ok"));
            a.kill();
            ASSERT_GT(fs::file_size(index + "-wal"), 0u);

            EXPECT_EQ(db::check_log(index).state, db::LogState::Sound);
            const uint64_t serial = db::last_recovery() ? db::last_recovery()->first : 0;
            ASSERT_EQ(cv_open(index.c_str()), 0);
            EXPECT_EQ(db::last_recovery() ? db::last_recovery()->first : 0, serial)
                << "a recovery, or a log set aside";
            const json now = tu::ok(tu::query({{"op", "rules"}}));
            auto has = [&](const char* pattern) {
                return std::any_of(now.begin(), now.end(),
                                   [&](const json& r) { return r["pattern"] == pattern; });
            };
            EXPECT_EQ(now.size(), in_begin ? before + 1 : before - 1);
            EXPECT_EQ(has("~/kept-1"), in_begin);
            EXPECT_EQ(has("~/kept-7"), in_begin);
            ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);
        }
}

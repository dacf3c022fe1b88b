/*
 * Support code for tests, in three groups: scratch state that is undone at destruction, calls into
 * the library's C interface, and other processes that use the same files. Requests are dumped to
 * JSON text, go through cv_query and come back parsed; a scan is started and then polled through
 * that same path. SQL runs on a throwaway connection, on the library's own write connection or in
 * a separate sqlite3 shell, depending on who should be seen to make the change. The classes that
 * touch the environment, mounts or child processes record what they did, so that their destructors
 * undo that much and no more.
 */
#include "test_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane.h"
#include "ffi/slots.h"

namespace testutil {

// mkdtemp writes the chosen name over the X's in place, so the template must be a mutable string
// and holds the real path afterwards.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cvtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without permissions behind; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the walk increments, which is when it steps into the folder.
        // is_directory follows links, so without the second test a link to a folder outside the
        // tree would have its target's mode changed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

// The reply is copied before cv_free releases it, and `raw` is filled before parsing, so a caller
// still has the text when the parse throws. A null reply becomes empty text, which the parser
// rejects with an exception.
nlohmann::json query_text(const std::string& request, std::string* raw) {
    char* r = cv_query(request.c_str());
    std::string text = r ? r : "";
    cv_free(r);
    if (raw) *raw = text;
    return nlohmann::json::parse(text);
}

ReadOnly::ReadOnly(const std::filesystem::path& target) : m_target(target) {
    namespace fs = std::filesystem;
    // The mode is saved before it is replaced, for the destructor to put back. A folder keeps its
    // execute bits (0555), without which nothing inside it could be reached.
    if (::geteuid() != 0) {
        m_mode = fs::status(target).permissions();
        fs::permissions(target, fs::is_directory(target) ? fs::perms(0555) : fs::perms(0444));
        m_done = true;
        return;
    }
    // Why root cannot have a mount namespace of its own here; empty once it has one.
    static const std::string no_namespace = [] {
        // Runs once per process, since one namespace serves every later object. A new namespace
        // may still share mount events with its parent; making the whole tree private keeps the
        // mounts below from appearing outside this process.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            return std::string();
        return std::string("root cannot have a mount namespace of its own here: ") + std::strerror(errno);
    }();
    if (!no_namespace.empty()) {
        m_why = no_namespace;
        return;
    }
    // Binding the target onto itself turns it into a mount point that can carry its own read-only
    // flag. The kernel ignores that flag on the first bind, so a second call has to remount it.
    if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_why = std::string("no bind mount: ") + std::strerror(errno);
        return;
    }
    // Set before the remount, so the destructor takes the bind away even when the remount fails.
    m_mounted = true;
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        m_why = std::string("no read-only remount: ") + std::strerror(errno);
        return;
    }
    m_done = true;
}

// At most one of the two applies: m_mode is filled only for a normal user, m_mounted only for
// root. Detaching works even while a file under the target is still open.
ReadOnly::~ReadOnly() {
    if (m_mounted) ::umount2(m_target.c_str(), MNT_DETACH);
    if (m_mode) std::filesystem::permissions(m_target, *m_mode);
}

// Two paths count as different file systems when their st_dev differ, and m_path is filled only
// after that check passes. m_base is a member, so it is removed after the destructor's body has
// unmounted the tmpfs inside it.
OtherFileSystem::OtherFileSystem(const std::string& name) {
    struct stat here {
    }, there{};
    // A variable that is set but unusable fails the test, while an unset one without root only
    // fills m_why, so the test can skip. An empty value counts as unset.
    if (const char* given = getenv("PLENKO_TEST_OTHER_FS"); given && *given) {
        std::string tmpl = (std::filesystem::path(given) / "cvtest-XXXXXX").string();
        if (!mkdtemp(tmpl.data()) || ::stat(tmpl.c_str(), &there) != 0 ||
            ::stat(m_base.str().c_str(), &here) != 0 || here.st_dev == there.st_dev) {
            ADD_FAILURE() << "PLENKO_TEST_OTHER_FS=" << given
                          << " is not a writable folder on a file system other than the temp folder's";
            m_why = "PLENKO_TEST_OTHER_FS is unusable";
            return;
        }
        m_path = tmpl;
        return;
    }
    if (::geteuid() != 0) {
        m_why = "needs a second file system: run as root (to mount a tmpfs) or set PLENKO_TEST_OTHER_FS";
        return;
    }
    const std::filesystem::path at = m_base.path() / name;
    std::filesystem::create_directory(at);
    if (::mount("plenko-test-fs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0) {
        m_why = std::string("cannot mount a tmpfs: ") + strerror(errno);
        return;
    }
    // Recorded before the device check, so the mount is undone even when that check fails and
    // m_path stays empty.
    m_mount = at;
    if (::stat(at.c_str(), &there) != 0 || ::stat(m_base.str().c_str(), &here) != 0 ||
        here.st_dev == there.st_dev) {
        ADD_FAILURE() << "the tmpfs at " << at << " shares the temp folder's device";
        m_why = "the mount did not make a second file system";
        return;
    }
    m_path = at;
}

OtherFileSystem::~OtherFileSystem() {
    std::error_code ec;
    if (!m_mount.empty()) {
        // A file still open in it keeps it busy: it is then detached, never left behind.
        if (::umount(m_mount.c_str()) != 0 && errno == EBUSY) ::umount2(m_mount.c_str(), MNT_DETACH);
    } else if (!m_path.empty()) {
        std::filesystem::remove_all(m_path, ec);
    }
}

nlohmann::json query(const nlohmann::json& request, std::string* raw) {
    return query_text(request.dump(), raw);
}

// The failure does not stop the test: the caller goes on with a null value. The key is checked
// first because operator[] on a const object must not be given a missing key.
nlohmann::json ok(const nlohmann::json& reply) {
    if (!reply.is_object() || !reply.contains("ok")) {
        ADD_FAILURE() << "reply is not ok: " << reply.dump();
        return nullptr;
    }
    return reply["ok"];
}

// The message is copied and the connection closed before the result is asserted, because a failed
// ASSERT returns at once. Another connection's lock is waited for up to 10 seconds. Statements
// before a failing one stay in effect unless the text wraps them in a transaction.
void sql(const std::string& db_path, const std::string& statements) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &c), SQLITE_OK);
    sqlite3_busy_timeout(c, 10000);
    char* msg = nullptr;
    int rc = sqlite3_exec(c, statements.c_str(), nullptr, nullptr, &msg);
    std::string m = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << m << "\nin: " << statements;
}

// The mutex is held from the check of the connection to the end of the statements, so no operation
// that takes it can use or replace the connection in between.
void sql_unseen(const std::string& statements) {
    std::lock_guard lock(ffi::write_db().mutex);
    ASSERT_TRUE(ffi::write_db().conn) << "no index open";
    util::Status s = db::exec(ffi::write_db().conn.get(), statements);
    ASSERT_TRUE(s) << s.message() << "\nin: " << statements;
}

// For example, "SELECT 1" gives [1], "SELECT 1, 2" gives [[1,2]], and a three-byte blob reads
// "blob:3". When the statement does not compile, the test fails and the result is an empty array.
nlohmann::json rows(const std::string& db_path, const std::string& statement) {
    nlohmann::json out = nlohmann::json::array();
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open(db_path.c_str(), &c), SQLITE_OK);
    sqlite3_busy_timeout(c, 10000);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c, statement.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        nlohmann::json row = nlohmann::json::array();
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_INTEGER:
                    row.push_back(static_cast<int64_t>(sqlite3_column_int64(st, i)));
                    break;
                case SQLITE_FLOAT:
                    row.push_back(sqlite3_column_double(st, i));
                    break;
                case SQLITE_NULL:
                    row.push_back(nullptr);
                    break;
                case SQLITE_BLOB:
                    row.push_back("blob:" + std::to_string(sqlite3_column_bytes(st, i)));
                    break;
                default:
                    // The length comes from SQLite rather than from a terminator, so text with a
                    // zero byte inside is kept whole.
                    row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                              static_cast<size_t>(sqlite3_column_bytes(st, i))));
            }
        }
        out.push_back(row.size() == 1 ? row[0] : row);
    }
    sqlite3_finalize(st);
    sqlite3_close(c);
    return out;
}

// O'Neil becomes 'O''Neil'.
std::string sql_quote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    return out + "'";
}

nlohmann::json scan_and_wait(const nlohmann::json& opts) {
    EXPECT_EQ(cv_scan_start(opts.dump().c_str()), 0);
    return wait_for_scan();
}

// 12000 polls 5 ms apart give the scan at least 60 seconds. Any state but "running" ends the wait,
// and so does a reply without "ok", which ok() has already reported as a failure.
nlohmann::json wait_for_scan() {
    for (int i = 0; i < 12000; ++i) {
        nlohmann::json p = ok(query({{"op", "progress"}}));
        if (p["state"] != "running") return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "scan did not end";
    return nullptr;
}

// struct tm counts years from 1900 and months from 0, so 5 March 2024 is stored as 124, 2, 5.
// timegm reads the fields as UTC, whatever the time zone of the machine.
double noon_utc(int year, int month, int day) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return static_cast<double>(timegm(&t));
}

// A time of 1.5 becomes 1 second and 500000000 nanoseconds. A double near today's times has steps
// of about a quarter of a microsecond, so finer differences are lost.
void set_times(const std::string& path, double atime, double mtime) {
    auto ts = [](double t) {
        struct timespec s;
        s.tv_sec = static_cast<time_t>(t);
        s.tv_nsec = static_cast<long>((t - static_cast<double>(s.tv_sec)) * 1e9);
        return s;
    };
    struct timespec times[2] = {ts(atime), ts(mtime)};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// `args` is taken by value because argv needs mutable pointers, and these stay valid as long as
// the strings do. A program ended by a signal counts as failed, like one that could not be
// started.
bool run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; the tool's errors still show up in the test's own.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal handler can interrupt the wait; trying again keeps the child from being left
    // unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool restore_with_tar(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The archive lies beside the target folder, not in it: /a/b is filled from /a/b.tar. Packing
    // "." from inside `from` stores relative names, so the contents land directly in `to`.
    const std::filesystem::path archive = to.string() + ".tar";
    std::filesystem::create_directories(to);
    const bool done = run_tool({"tar", "-cf", archive.string(), "-C", from.string(), "."}) &&
                      run_tool({"tar", "-xf", archive.string(), "-C", to.string()});
    std::error_code ec;
    std::filesystem::remove(archive, ec);
    EXPECT_TRUE(done) << "tar could not pack " << from << " into " << to;
    return done;
}

void write_file(const std::filesystem::path& p, size_t size, char fill) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // Written in pieces of at most 64 KiB, so a large file needs little memory: 150000 bytes go
    // out as 65536, 65536 and 18928. Size 0 leaves an empty file.
    std::string chunk(std::min<size_t>(size, 1 << 16), fill);
    while (size > 0) {
        size_t n = std::min(size, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Whether the variable existed is kept apart from its value, so one that was unset is unset again
// rather than left empty.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* v = getenv(name)) {
        m_had = true;
        m_old = v;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Both variables are set before cv_open, so the library opens with them in place. `dir` is the
// first member and so the last destroyed: the old environment is back before the folder goes.
void ScanFixture::SetUp() {
    home = std::make_unique<ScopedEnv>("HOME", dir.file("home"));
    xdg = std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir.file("home/.local/share"));
    std::filesystem::create_directories(dir.path() / "home");
    dbfile = dir.file("index.sqlite");
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    root = dir.path() / "tree";
    std::filesystem::create_directories(root);
}

}  // namespace testutil

namespace testutil {

Piped::Piped(const std::vector<std::string>& args, bool errors_too) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by dup2 below
    // do not carry the flag. A child that inherited the write end of its own input would never see
    // that input end.
    if (args.empty() || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errors_too) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed here by now. Had the parent kept the write end of the output,
    // line() would never see the end of the stream.
    m_in = in[1];
    m_out = out[0];
    // posix_spawnp returns the error number instead of setting errno. The pipes stay open after a
    // failed start until wait() closes them.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
        m_pid = -1;
    }
}

bool Piped::send(const std::string& text) {
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Reading one byte at a time leaves whatever follows the newline in the pipe, so no buffer is
// needed between calls. A last line without a newline is dropped.
std::optional<std::string> Piped::line() {
    std::string got;
    char ch;
    while (m_out >= 0 && ::read(m_out, &ch, 1) == 1) {
        if (ch == '\n') return got;
        got += ch;
    }
    return std::nullopt;
}

int Piped::finish() {
    // Closing the input is how the child learns there is no more to come. The exchange marks it
    // closed, so wait() does not close the same number twice.
    if (m_in >= 0) ::close(std::exchange(m_in, -1));
    return wait();
}

void Piped::kill() {
    // The test on m_pid matters: kill() with -1 would signal every process this one may signal.
    // After finish() it is -1, so the destructor finds nothing to end.
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
    (void)wait();
}

// Returns the raw wait status, to be read with WIFEXITED and its kin. m_pid is cleared, so a
// second call waits for nothing and returns -1.
int Piped::wait() {
    int status = -1;
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) != m_pid) status = -1;
    m_pid = -1;
    for (int* fd : {&m_in, &m_out})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
    return status;
}

// Errors share the output pipe, so they arrive among the lines that run() inspects. The timeout
// makes the shell wait up to 10 seconds for a lock before it answers with an error.
SqliteShell::SqliteShell(const std::string& file) : m_child({"sqlite3", "-batch", file}, true) {
    if (m_child.pid() > 0) (void)run(".timeout 10000");
}

// The shell gives no sign that a statement has finished, so a second one printing a unique mark is
// sent after it, and lines are collected until the mark appears. The constructor's command uses up
// mark 1, so a first lines("SELECT 1") sends "SELECT 1;" and then selects 'shell-mark-2',
// returning just "1".
std::vector<std::string> SqliteShell::lines(const std::string& query) {
    std::vector<std::string> got;
    const std::string mark = "shell-mark-" + std::to_string(++m_marks);
    // A dot command stands alone on its line; a statement ends at its semicolon.
    const std::string end = query.starts_with('.') || query.ends_with(';') ? "" : ";";
    if (!m_child.send(query + end + "\nSELECT '" + mark + "';\n")) {
        ADD_FAILURE() << "the sqlite3 shell does not read: " << query;
        // The wording contains "Error", which makes run() return false for a shell that has ended.
        got.push_back("Error: the shell ended");
        return got;
    }
    for (;;) {
        auto line = m_child.line();
        if (!line) {
            ADD_FAILURE() << "the sqlite3 shell ended before it ran: " << query;
            got.push_back("Error: the shell ended");
            return got;
        }
        if (*line == mark) return got;
        got.push_back(*line);
    }
}

// Judged by the text alone: a row that contains either word counts as an error too, so such a
// query belongs in lines().
bool SqliteShell::run(const std::string& statements) {
    for (const auto& l : lines(statements))
        if (l.find("Error") != std::string::npos || l.find("error") != std::string::npos) {
            ADD_FAILURE() << "the sqlite3 shell answered: " << l << " (to " << statements << ")";
            return false;
        }
    return true;
}

std::ostream& operator<<(std::ostream& out, const FileLock& lock) {
    return out << lock.kind << ' ' << lock.type << ' ' << lock.pid << ' ' << lock.first << '-' << lock.last;
}

namespace {

// The locks on the file `file` ("<major>:<minor>:<inode>" as /proc/locks names it) in one reading
// of /proc/locks. The kernel makes the text a piece at a time, one piece for each read, and the
// list may change between two: a lock taken or let go meanwhile can be listed twice or missed.
std::vector<FileLock> read_locks(const std::string& file) {
    std::string text;
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        text.append(buf.data(), static_cast<size_t>(n));
    ::close(fd);
    std::vector<FileLock> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "1: POSIX  ADVISORY  READ 17095 fe:00:10953616 1073741826 1073742335"; a lock that
        // another waits for is listed again after "->".
        if (line.find("->") != std::string::npos) continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // For the line quoted above, w[1] is POSIX, w[3] READ, w[4] the process, w[5] the file and
        // w[6] and w[7] the range. The range stays text because its end may be the word EOF.
        if (w.size() >= 8 && w[5] == file) out.push_back({w[1], w[3], std::stol(w[4]), w[6], w[7]});
    }
    return out;
}

}  // namespace

// A path that cannot be read with stat gives an empty list, the same as a file without locks.
std::vector<FileLock> locks_on(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char file[64];
    // /proc/locks writes the device numbers in hex with at least two digits and the inode in
    // decimal: major 254, minor 0, inode 10953616 is "fe:00:10953616".
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // Two readings that agree, so that a lock of another file taken or let go meanwhile does not
    // make one of this file's look gone or doubled.
    auto last = read_locks(file);
    // Each reading is compared with the one just before it, so a lock that changes between two
    // readings costs one more round. After 100 rounds without a match the test fails and gets the
    // latest reading.
    for (int i = 0; i < 100; ++i) {
        auto again = read_locks(file);
        if (again == last) return again;
        last = std::move(again);
    }
    ADD_FAILURE() << "/proc/locks never read the same twice for " << path;
    return last;
}

}  // namespace testutil

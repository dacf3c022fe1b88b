// Shared helpers for the core's tests: temporary folders, requests through the C
// interface, and one assertion that a reply is OK which prints its error when not.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A C string compared with a JSON value or a string view is meant as text (EXPECT_EQ(reply["error"],
// "database not open")), as GoogleTest takes one compared with a std::string; it printed its
// address ("Which is: 0x55d554bdf538").
namespace testing::internal {
#define CORE_PRINT_C_STRING_AS_TEXT(CharType, OtherType)                                       \
    template <>                                                                                \
    class FormatForComparison<CharType*, OtherType> {                                          \
      public:                                                                                  \
        static std::string Format(CharType* value) { return ::testing::PrintToString(value); } \
    }
CORE_PRINT_C_STRING_AS_TEXT(char, nlohmann::json);
CORE_PRINT_C_STRING_AS_TEXT(const char, nlohmann::json);
CORE_PRINT_C_STRING_AS_TEXT(char, std::string_view);
CORE_PRINT_C_STRING_AS_TEXT(const char, std::string_view);
#undef CORE_PRINT_C_STRING_AS_TEXT
}  // namespace testing::internal

namespace testutil {

// A day in seconds, and the home folder of the rows the tests write by hand.
inline constexpr double DAY = 86400;
inline constexpr const char* HOME = "/home/t";

// The "path" of each of `items`, in their order.
inline std::vector<std::string> paths_of(const nlohmann::json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["path"]);
    return out;
}

// A fresh folder under the system temp folder, removed (with its contents) at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// A folder on another file system than the temp folder's, for what must differ between
// disks: a fresh folder inside PLENKO_TEST_OTHER_FS when that is set, else (for root) a
// 16 MB tmpfs mounted at "<a temp folder of its own>/<name>", so that `path()` is the top
// of its file system and `name` the disk's name. Everything in it goes at destruction, and a
// mount of its own is unmounted. Without root and PLENKO_TEST_OTHER_FS, `path()` is empty
// and `why()` says why, for GTEST_SKIP().
class OtherFileSystem {
  public:
    explicit OtherFileSystem(const std::string& name = "DISK");
    ~OtherFileSystem();
    OtherFileSystem(const OtherFileSystem&) = delete;
    OtherFileSystem& operator=(const OtherFileSystem&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    const std::string& why() const { return m_why; }

  private:
    TempDir m_base;
    std::filesystem::path m_path;
    std::filesystem::path m_mount;  // the tmpfs this mounted, if any
    std::string m_why;
};

// Sends a request through cv_query and returns the parsed reply (reply text kept in `raw`).
nlohmann::json query(const nlohmann::json& request, std::string* raw = nullptr);
nlohmann::json query_text(const std::string& request, std::string* raw = nullptr);

// Returns reply["ok"]; fails the test with the reply's error when it has none.
nlohmann::json ok(const nlohmann::json& reply);

// Runs SQL on a separate connection to the index file (for fixtures built in tests).
void sql(const std::string& db_path, const std::string& statements);

// Runs SQL on the library's own write connection, beside the operations: no counter moves and
// no other connection commits, so a cached list goes on being served without it (the witness
// that a list came from a cache).
void sql_unseen(const std::string& statements);

// The rows of a statement, read on a connection of its own: one value per row when the
// statement has one column, else an array per row; a blob reads as "blob:" + its length.
nlohmann::json rows(const std::string& db_path, const std::string& statement);

// A text as an SQL literal, quotes doubled.
std::string sql_quote(const std::string& s);

// Starts a scan with `opts` through cv_scan_start and waits for it to end; returns the
// final progress record (null, with a test failure, when it does not end in a minute).
nlohmann::json scan_and_wait(const nlohmann::json& opts);
// Waits for the running scan to end; returns the final progress record.
nlohmann::json wait_for_scan();

// Noon UTC of a calendar day, in seconds since 1970.
double noon_utc(int year, int month, int day);

// Sets the access and modification times (seconds since 1970) of `path`, not following a link.
void set_times(const std::string& path, double atime, double mtime);

// Runs the program args[0], found on PATH, with the rest as its arguments and its output to the
// null device; true when it exits with 0.
bool run_tool(std::vector<std::string> args);

// Packs the folder `from` with tar and unpacks it as the folder `to` (made, with its
// parents), as a backup restored onto a new disk: the unpacked files keep the modification
// times they had, and their birth and access times are the moment tar writes them. False,
// with a test failure, when tar does not run or fails.
bool restore_with_tar(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes a file of `size` bytes (a repeated pattern), creating parent folders.
void write_file(const std::filesystem::path& p, size_t size, char fill = 'x');

// Makes a folder or a file read-only for this process: for a normal user by its mode, for root
// (whom modes do not stop) by a read-only bind mount of it, in a mount namespace of the test
// process's own. Undone at destruction.
class ReadOnly {
  public:
    explicit ReadOnly(const std::filesystem::path& target);
    ~ReadOnly();
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

    // Why the target could not be made read-only; empty when it is.
    const std::string& why_not() const { return m_why; }
    bool done() const { return m_done; }

  private:
    std::filesystem::path m_target;
    std::optional<std::filesystem::perms> m_mode;
    bool m_mounted = false;
    bool m_done = false;
    std::string m_why;
};

// Sets an environment variable for the life of the object, restoring the old value after.
// A child process driven through its standard input, whose standard output (and, with
// `errors_too`, its errors) is read a line at a time. It is killed when the object goes.
class Piped {
  public:
    Piped(const std::vector<std::string>& args, bool errors_too = false);
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;
    ~Piped() { kill(); }

    // Writes `text` to the child; false when it does not read.
    bool send(const std::string& text);
    // The next line the child writes, without its end; nothing once it has ended.
    std::optional<std::string> line();
    // Closes the child's input and waits for it to end; its wait status, -1 when none.
    int finish();
    // Kills the child, as a crash ends it, and waits for it.
    void kill();
    pid_t pid() const { return m_pid; }

  private:
    int wait();
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

// Another program with an SQLite file open: the sqlite3 shell, started on `file` and kept
// running until end() (or the object goes), with its connection open between statements.
class SqliteShell {
  public:
    explicit SqliteShell(const std::string& file);

    // Runs `statements` and waits until the shell has run them; false (with a failure added)
    // when the shell ended or answered an error meanwhile.
    bool run(const std::string& statements);
    // The first column of the rows of `query`, one line each.
    std::vector<std::string> lines(const std::string& query);
    // Ends the shell (closing its connection) and waits for it.
    void end() { (void)m_child.finish(); }
    // Kills the shell, as a crash ends it: its connection is never closed.
    void kill() { m_child.kill(); }
    pid_t pid() const { return m_child.pid(); }

  private:
    Piped m_child;
    int m_marks = 0;
};

// A lock on a file as /proc/locks lists it: "POSIX", "OFDLCK" or "FLOCK"; "READ" or "WRITE";
// the process that holds it (-1 for a lock of an open file description); and its first and
// last byte.
struct FileLock {
    std::string kind, type;
    long pid = 0;
    std::string first, last;
    bool operator==(const FileLock&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FileLock& lock);

// Every lock on the file at `path` now.
std::vector<FileLock> locks_on(const std::string& path);

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

  private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// A fresh index in a temp folder with HOME and XDG_DATA_HOME inside it, and an empty
// folder `root` to build a tree in, for tests that scan.
class ScanFixture : public ::testing::Test {
  protected:
    void SetUp() override;

    TempDir dir;
    std::unique_ptr<ScopedEnv> home, xdg;
    std::string dbfile;
    std::filesystem::path root;
};

}  // namespace testutil

#define EXPECT_REPLY_OK(reply) testutil::ok(reply)

#include "query/export.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "bulk/list.h"
#include "db/paths.h"
#include "db/sqlite.h"
#include "decide/ilvo.h"
#include "query/candidates_cache.h"

namespace query {
namespace {

constexpr size_t BUFFER_BYTES = 1 << 20;

// Buffered writes to one open file; the caller closes the descriptor.
class Sink {
  public:
    explicit Sink(int fd) : m_fd(fd) { m_buf.reserve(BUFFER_BYTES); }

    util::Status put(std::string_view s) {
        m_buf.append(s);
        return m_buf.size() >= BUFFER_BYTES ? flush() : util::Status();
    }

    util::Status flush() {
        size_t done = 0;
        while (done < m_buf.size()) {
            ssize_t n = ::write(m_fd, m_buf.data() + done, m_buf.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return util::Status::fail(bulk::os_error(errno));
            }
            done += static_cast<size_t>(n);
        }
        m_buf.clear();
        return {};
    }

  private:
    int m_fd;
    std::string m_buf;
};

// A time or day count as whole units, truncated toward zero.
std::string whole(double d) {
    if (!std::isfinite(d)) return "";
    if (d >= 9223372036854775807.0) return std::to_string(INT64_MAX);
    if (d <= -9223372036854775808.0) return std::to_string(INT64_MIN);
    return std::to_string(static_cast<int64_t>(std::trunc(d)));
}

// A nullable time column: empty when NULL or not a number.
std::string time_field(const db::Stmt& st, int col) {
    auto v = st.f64_opt(col);
    return v && *v ? whole(**v) : std::string();
}

util::Status export_files(sqlite3* c, Sink& out, int64_t& rows) {
    if (auto s = out.put("path,kind,size,logical,created,modified,last_used\n"); !s) return s;
    db::Stmt st(
        c, "SELECT path, kind, size, logical, created, modified, last_used FROM files ORDER BY size DESC");
    if (!st.ok()) return st.status();
    // The kind and the times are read leniently: a value of another type is left empty.
    return st.walk([&](const db::Stmt& r) -> util::Status {
        auto path = r.text(0);
        if (!path) return path.status();
        auto amounts = r.row<int64_t, int64_t>(2);
        if (!amounts) return amounts.status();
        const auto& [size, logical] = *amounts;
        auto kind = r.text_opt(1);
        // Kinds come from a fixed list; quoting only matters for a value written by hand.
        std::string line = csv_field(*path) + "," + (kind && *kind ? csv_field(**kind) : std::string()) +
                           "," + std::to_string(size) + "," + std::to_string(logical) + "," +
                           time_field(r, 4) + "," + time_field(r, 5) + "," + time_field(r, 6) + "\n";
        if (auto s = out.put(line); !s) return s;
        ++rows;
        return {};
    });
}

util::Status export_dups(sqlite3* c, Sink& out, int64_t& rows) {
    if (auto s = out.put("group,size,keeper,path\n"); !s) return s;
    db::Stmt st(
        c,
        "SELECT m.group_id, f.size, f.path, g.keeper = f.id FROM dup_members m JOIN files f ON f.id = "
        "m.file_id JOIN dup_groups g ON g.id = m.group_id ORDER BY g.wasted DESC, m.group_id");
    if (!st.ok()) return st.status();
    return st.for_each_row<int64_t, int64_t, std::string, std::optional<bool>>(
        [&](int64_t group, int64_t size, const std::string& path,
            std::optional<bool> keeper) -> util::Status {
            std::string line = std::to_string(group) + "," + std::to_string(size) + "," +
                               (keeper.value_or(false) ? "true" : "false") + "," + csv_field(path) + "\n";
            if (auto s = out.put(line); !s) return s;
            ++rows;
            return {};
        });
}

util::Status export_candidates(sqlite3* c, Sink& out, int64_t& rows) {
    auto got = cached_candidates(c);
    if (!got) return got.status();
    if (auto s = out.put("verdict,score,size,idle_days,path,reasons\n"); !s) return s;
    for (const auto& p : **got) {
        const decide::Cand& k = *p;
        std::string reasons;
        for (size_t i = 0; i < k.reasons.size(); ++i) reasons += (i ? "; " : "") + k.reasons[i];
        std::string line = std::string(decide::text(k.verdict)) + "," + decide::key_number(k.score) + "," +
                           std::to_string(k.size) + "," + whole(k.idle_days) + "," + csv_field(k.path) + "," +
                           csv_field(reasons) + "\n";
        if (auto s = out.put(line); !s) return s;
        ++rows;
    }
    return {};
}

// The file the export replaces: the target itself, or what it links to, so that writing
// through a link keeps the link.
std::string final_target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

// Creates an empty file under a hidden name beside `target`, never opening one that exists,
// with the bits a new file gets from the user's umask. Returns its descriptor and name, or
// the system's error for the failed open.
util::Result<std::pair<int, std::string>> create_beside(const std::string& target) {
    static std::atomic<uint64_t> serial{0};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > 200) name.resize(200);  // room for the prefix and suffix within NAME_MAX
    const std::string stem = (folder == "/" ? "/" : folder + "/") + "." + name + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp =
            stem + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{fd, std::move(temp)};
        if (errno != EEXIST) return util::err(bulk::os_error(errno));
    }
    return util::err(bulk::os_error(EEXIST));
}

}  // namespace

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

Outcome op_export(sqlite3* c, const json& request) {
    auto path = s(request, "path");
    if (!path) return util::err("path required");
    const std::string what = s(request, "what").value_or("files");

    const std::string target = final_target(*path);
    auto created = create_beside(target);
    if (!created) return util::err(created.message());
    int fd = created->first;
    const std::string temp = created->second;

    // Everything up to the rename: any failure leaves the target untouched.
    int64_t rows = 0;
    util::Status done = [&]() -> util::Status {
        // A replaced file keeps its permission bits.
        struct stat old;
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
            ::fchmod(fd, old.st_mode & 0777) != 0)
            return util::Status::fail(bulk::os_error(errno));
        Sink out(fd);
        util::Status s = what == "dups"         ? export_dups(c, out, rows)
                         : what == "candidates" ? export_candidates(c, out, rows)
                                                : export_files(c, out, rows);
        if (!s) return s;
        if (auto f = out.flush(); !f) return f;
        if (::fsync(fd) != 0) return util::Status::fail(bulk::os_error(errno));
        const int rc = ::close(fd);
        fd = -1;
        if (rc != 0) return util::Status::fail(bulk::os_error(errno));
        if (::rename(temp.c_str(), target.c_str()) != 0) return util::Status::fail(bulk::os_error(errno));
        return {};
    }();
    if (!done) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return util::err(done.message());
    }
    return json{{"path", *path}, {"rows", rows}};
}

}  // namespace query

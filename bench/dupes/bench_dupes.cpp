// Helper of the duplicate benchmark (bench/dupes/run.sh):
//
//   bench_dupes phase DB [MIN_SIZE]   runs the duplicate finder on an index that a scan
//                                     has filled; prints seconds and the group count
//   bench_dupes hash FILE             full-content BLAKE3 of one file: hex and seconds
//   bench_dupes evict DIR             drops the cached data pages of every file below DIR
//                                     (metadata stays cached), for cold-cache runs
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/sqlite.h"
#include "dupes/dupes.h"
#include "dupes/hash.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int phase(const std::string& db_path, uint64_t min_size) {
    auto conn = db::open(db_path);
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.message().c_str());
        return 1;
    }
    // The scan's own connection settings.
    if (auto s = db::exec(conn->get(), "PRAGMA cache_size=-262144; PRAGMA threads=4;"); !s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    const auto t = Clock::now();
    auto s = dupes::run(conn->get(), min_size);
    const double secs = since(t);
    if (!s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    db::Stmt st(conn->get(), "SELECT count(*) FROM dup_groups");
    auto r = st.step();
    std::printf("%.3f %lld\n", secs, r && *r ? static_cast<long long>(st.as_i64(0)) : -1LL);
    return 0;
}

int hash(const std::string& path) {
    const auto t = Clock::now();
    auto h = dupes::file_full_hash(path);
    const double secs = since(t);
    if (!h) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::printf("%s %.3f\n", h->c_str(), secs);
    return 0;
}

int evict(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
        ++n;
    }
    std::printf("%zu\n", n);
    return ec ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "phase" && argc >= 3)
        return phase(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4096);
    if (cmd == "hash" && argc == 3) return hash(argv[2]);
    if (cmd == "evict" && argc == 3) return evict(argv[2]);
    std::fprintf(stderr, "usage: bench_dupes phase DB [MIN_SIZE] | hash FILE | evict DIR\n");
    return 2;
}

// The floor of a first scan's writing: SQLite's own cost for the rows a scan wrote. Reads the
// file rows of an index that a scan filled (in the order the scan wrote them) into memory,
// then, into a new index of the same layout and with the scan's connection settings, inserts
// them with the scan's statement and binding in one transaction, builds the same file
// indexes and commits, as the scan's bulk path does. Prints the seconds of each step:
//
//   bench_scan_floor SOURCE_DB NEW_DB
//   -> "insert 0.530 index 1.150 commit 0.020 rows 500000 insert-processor 0.520"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/sqlite.h"
#include "scan/filerec.h"
#include "scan/run.h"
#include "scan/writer.h"
#include "util/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
    std::string path;
    scan::FileFacts facts;
};

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_scan_floor SOURCE_DB NEW_DB\n");
        return 2;
    }
    std::vector<Row> rows;
    std::set<std::string> kinds;  // the texts the facts' kinds point to
    {
        auto src = db::open_read(argv[1]);
        if (!src) return fail(src.message());
        db::Stmt st(
            src->get(),
            "SELECT path, dir, kind, size, logical, created, modified, accessed, is_package, dataless, "
            "dev, ino, exec, cat, links FROM files ORDER BY id");
        if (!st.ok()) return fail(st.error());
        for (;;) {
            auto more = st.step();
            if (!more) return fail(more.message());
            if (!*more) break;
            Row r;
            r.path = st.as_text(0);
            scan::FileFacts& f = r.facts;
            f.dir = st.as_i64(1);
            f.kind = *kinds.insert(st.as_text(2)).first;
            f.size = static_cast<uint64_t>(st.as_i64(3));
            f.logical = static_cast<uint64_t>(st.as_i64(4));
            f.created = sqlite3_column_double(st.raw(), 5);
            f.modified = sqlite3_column_double(st.raw(), 6);
            f.accessed = sqlite3_column_double(st.raw(), 7);
            const int64_t package = st.as_i64(8);
            f.member = package == 2;
            f.whole = package == 1;
            f.dataless = st.as_i64(9) != 0;
            f.dev = st.as_i64(10);
            f.ino = static_cast<uint64_t>(st.as_i64(11));
            f.exec = st.as_i64(12) != 0;
            f.cat = static_cast<int>(st.as_i64(13));
            f.links = static_cast<uint32_t>(st.as_i64(14));
            rows.push_back(std::move(r));
        }
    }
    for (const char* tail : {"", "-wal", "-shm"}) ::unlink((std::string(argv[2]) + tail).c_str());
    auto conn = db::open(argv[2]);
    if (!conn) return fail(conn.message());
    sqlite3* c = conn->get();
    if (auto s = db::exec(c, std::string(scan::CONNECTION_SETTINGS) + scan::BULK_WRITE_SETTINGS); !s)
        return fail(s.message());
    db::Tx tx(c, "BEGIN IMMEDIATE");
    if (!tx.begun()) return fail(tx.begun().message());
    if (auto s = db::exec(c, scan::DROP_FILE_INDEXES); !s) return fail(s.message());

    auto t = Clock::now();
    const auto cpu = util::thread_cpu_time();
    // As the scan's bulk path: BULK_ROWS rows a statement, the last ones one by one.
    db::Stmt batch(c, scan::insert_files_sql("files", scan::BULK_ROWS));
    if (!batch.ok()) return fail(batch.error());
    db::Stmt single(c, scan::insert_files_sql("files", 1));
    if (!single.ok()) return fail(single.error());
    for (size_t at = 0; at < rows.size();) {
        const bool whole = rows.size() - at >= scan::BULK_ROWS;
        db::Stmt& ins = whole ? batch : single;
        sqlite3_reset(ins.raw());
        for (size_t k = 0; k < (whole ? scan::BULK_ROWS : 1); ++k, ++at) {
            const Row& r = rows[at];
            scan::bind_file(ins.raw(), static_cast<int>(k), r.path, r.path.rfind('/') + 1, r.facts, 1);
        }
        if (auto s = ins.run(); !s) return fail(s.message());
    }
    const double insert = since(t);
    const double insert_cpu = std::chrono::duration<double>(util::thread_cpu_time() - cpu).count();

    t = Clock::now();
    if (auto s = db::exec(c, std::string("CREATE UNIQUE INDEX IF NOT EXISTS files_path ON files(path);") +
                                 db::FILES_INDEXES);
        !s)
        return fail(s.message());
    const double index = since(t);

    t = Clock::now();
    if (auto s = tx.commit(); !s) return fail(s.message());
    const double commit = since(t);
    std::printf("insert %.3f index %.3f commit %.3f rows %zu insert-processor %.3f\n", insert, index, commit,
                rows.size(), insert_cpu);
    return 0;
}

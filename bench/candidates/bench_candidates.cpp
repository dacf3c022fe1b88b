// Clean-up candidates on a generated index:
//
//   bench_candidates [FILES]   (default 1,000,000)
//
// 1. Builds and sorts the candidate list over an index of FILES files whose rows SQL makes,
//    without meaning rules and then with two meaning rules and stored vectors for 30 % of the
//    files: wall time and peak memory of each build.
// 2. Patches 64 candidates of a 500,000-item cached list (new decision-model answers, and
//    files moved to the Trash) and compares that with rebuilding the list.
//
// Peak memory is the process's high-water mark of resident memory during the step, reset
// before it (/proc/self/clear_refs), less the resident memory at its start.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/generation.h"
#include "db/paths.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "decide/candidates.h"
#include "decide/order.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "index_rows.h"
#include "query/candidates_cache.h"
#include "query/patch.h"
#include "rules/rules.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long status_kib(const char* field) {
    // Scans for the line that starts with `field`, which must include the colon. std::stol skips
    // the blanks after it and stops at the unit, so "VmRSS:   2048 kB" gives 2048. Without such a
    // line the result is -1.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Hands freed heap back first, so that memory a previous step freed does not hide this one's.
void reset_peak() {
    malloc_trim(0);
    // Writing 5 lowers VmHWM to the present resident size. It comes after the trim, or the mark
    // would start at the size from before it.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Measures growth from its construction on. The high-water mark belongs to the whole process, so
// constructing a second Memory resets the mark for the first one too: read peak_mib() before
// another is made.
struct Memory {
    long start_kib;
    Memory() {
        reset_peak();
        start_kib = status_kib("VmRSS:");
    }
    double peak_mib() const { return (status_kib("VmHWM:") - start_kib) / 1024.0; }
};

// Ends the process with code 1 on a failed status, so callers carry on without handling errors
// themselves.
void check(const util::Status& s, const char* what) {
    if (!s) {
        std::fprintf(stderr, "%s: %s\n", what, s.message().c_str());
        std::exit(1);
    }
}

void make_index(sqlite3* c, int64_t files, double now) {
    check(db::exec_in_tx(c, benchindex::file_rows_sql(files, now)), "files");
    check(db::exec_in_tx(c, benchindex::extras_sql()), "groups, answers and photo notes");
}

// Draws `n` normal values and divides them by the vector's length, which makes it 1: (3, 4) has
// the sum 25 and becomes (0.6, 0.8). The generator is taken by reference, so each call continues
// its sequence and gives another vector.
std::vector<float> random_unit(std::mt19937& rng, size_t n) {
    std::normal_distribution<float> g;
    std::vector<float> v(n);
    double sum = 0;
    for (auto& x : v) {
        x = g(rng);
        sum += static_cast<double>(x) * x;
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(sum));
    return v;
}

db::Blob blob_of(const std::vector<float>& v) {
    return embed::halves_to_bytes(embed::to_halves(v));
}

// Two meaning rules and 256-long vectors for 30 % of the files.
void add_meaning(sqlite3* c, int64_t files) {
    // The fixed seed repeats the same vectors from run to run, which keeps timings comparable.
    std::mt19937 rng(7);
    // One transaction holds both rules and all the vectors; otherwise SQLite would commit each
    // insert on its own, far slower.
    db::Tx tx(c);
    check(tx.begun(), "begin");
    db::Stmt rule(c,
                  "INSERT INTO rules(kind, pattern, mode, threshold, vec) VALUES(?, ?, 'semantic', 0.5, ?)");
    check(rule.status(), "rules");
    check(
        rule.bind_all({std::string("protect"), std::string("family photos"), blob_of(random_unit(rng, 256))}),
        "bind");
    check(rule.run(), "rule");
    // SQLite refuses new bindings on a statement that has run until it is reset; the loop below
    // resets `put` for the same reason.
    rule.reset();
    check(rule.bind_all({std::string("flag"), std::string("old installers"), blob_of(random_unit(rng, 256))}),
          "bind");
    check(rule.run(), "rule");
    // The path comes from the files row with the given id, so an id without a row inserts nothing.
    db::Stmt put(
        c,
        "INSERT INTO embed(path, cache_key, modality, vec) SELECT path, 'k', ?, ? FROM files WHERE id = ?");
    check(put.status(), "embed");
    for (int64_t id = 1; id <= files; ++id) {
        // Keeps ids ending in 0, 1 or 2, three in every ten.
        if (id % 10 >= 3) continue;
        put.reset();
        // Every fourth id gets modality 1, the others 0: of the ids kept, 12 and 20 get 1, 10 and
        // 11 get 0.
        check(put.bind_all({int64_t{id % 4 == 0 ? 1 : 0}, blob_of(random_unit(rng, 256)), id}), "bind");
        check(put.run(), "embed row");
    }
    check(tx.commit(), "commit");
}

// One timed build and sort, as the cache does it.
std::vector<decide::CandPtr> build(sqlite3* c, const char* label) {
    Memory mem;
    // The clock starts after Memory has trimmed the heap, so the trim is not timed, but loading
    // the rules counts as part of the build.
    const auto t = Clock::now();
    auto rules = rules::Rules::load(c);
    if (!rules) {
        std::fprintf(stderr, "rules: %s\n", rules.message().c_str());
        std::exit(1);
    }
    auto list = decide::candidates(c, *rules);
    if (!list) {
        std::fprintf(stderr, "candidates: %s\n", list.message().c_str());
        std::exit(1);
    }
    const double built = since(t);
    decide::sort_candidates(*list);
    const double total = since(t);
    std::printf("%-28s %8zu candidates  build %6.2f s  sort %5.3f s  total %6.2f s  peak +%6.0f MiB\n", label,
                list->size(), built, total - built, total, mem.peak_mib());
    return std::move(list).value();
}

// Takes a copy, since it sorts. `v` must not be empty; 15 values give the eighth smallest, v[7].
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Puts `list` in the cache as cached_candidates would, built for the current word.
void install(sqlite3* c, const query::CandList& list) {
    std::shared_ptr<const query::CandList> copy = std::make_shared<query::CandList>(list);
    // Hash i belongs to list[i], so the two must keep the same order and length.
    std::vector<uint64_t> hashes;
    for (const auto& c : list) hashes.push_back(query::path_hash(c->path));
    // The copy and the hashes are made before locking, so the mutex is held only for the
    // assignments.
    std::lock_guard lock(query::CAND_CACHE.mutex);
    query::CAND_CACHE.list = copy;
    query::CAND_CACHE.path_hashes = std::move(hashes);
    query::CAND_CACHE.hashed = copy.get();
    query::CAND_CACHE.word = db::cache_word(c).key();
}

// 64 candidates spread over the list, each given an answer that tips most of them.
json answers_for(const query::CandList& list, int round) {
    json items = json::array();
    // For 500,000 candidates the step is 7812, and each round shifts the picks by 7: item 2 of
    // round 1 is 15,624 + 7 = 15,631. The list must not be empty, as the index is taken modulo its
    // size.
    const size_t step = list.size() / 64;
    for (size_t i = 0; i < 64; ++i) {
        const auto& c = list[(i * step + static_cast<size_t>(round) * 7) % list.size()];
        items.push_back(
            {{"path", c->path},
             {"key", c->ilvo_key},
             {"answers",
              {{"action", {{"probabilities", {{"keep", 0.05}, {"review", 0.05}, {"trash", 0.9}}}}},
               {"recreatable", {{"noul", 0.8}}},
               {"memory", {{"noul", 0.0}}}}}});
    }
    return json{{"op", "ilvo_set"}, {"items", items}};
}

void patches(sqlite3* c, const std::vector<decide::CandPtr>& built, double rebuild_secs) {
    const size_t size = std::min<size_t>(built.size(), 500000);
    query::CandList list(built.begin(), built.begin() + static_cast<std::ptrdiff_t>(size));
    install(c, list);
    std::vector<double> ilvo, trash;
    size_t rows = 0;
    for (int round = 0; round < 15; ++round) {
        json request = answers_for(list, round);
        json result = {{"stored", 64}};
        // The word is read before the counter goes up, so in the first round it equals the one
        // install() stored with the list. The request itself is not run here: the counter is
        // raised by hand, and only the patch is timed.
        const db::Word before = db::cache_word(c);
        db::AI_GENERATION.fetch_add(1);
        const auto t = Clock::now();
        query::patch_candidates(c, "ilvo_set", request, before, result);
        ilvo.push_back(since(t));
        rows = result["rows"].size();
    }
    for (int round = 0; round < 15; ++round) {
        json items = json::array();
        // Picks i * 7920 + round * 64. In a 500,000-item list the highest is 499,856, so nothing
        // wraps and the 15 rounds name 960 different files. `list` is the local copy, so its
        // positions stay put whatever the patches do to the cached one.
        for (size_t i = 0; i < 64; ++i)
            items.push_back({{"path", list[(i * 7919 + round * 64 + i) % list.size()]->path}});
        json request = {{"op", "trash_record"}, {"batch", "b"}, {"items", items}};
        json result = true;
        const db::Word before = db::cache_word(c);
        // This round raises GENERATION, where the answers above raised AI_GENERATION.
        db::GENERATION.fetch_add(1);
        const auto t = Clock::now();
        query::patch_candidates(c, "trash_record", request, before, result);
        trash.push_back(since(t));
    }
    size_t left;
    {
        std::lock_guard lock(query::CAND_CACHE.mutex);
        left = query::CAND_CACHE.list->size();
    }
    std::printf("patch of a %zu-item list, 64 items (median of 15):\n", size);
    std::printf("  ilvo_set      %8.2f ms  (%zu rows)   rebuild %6.2f s   %6.0fx faster\n",
                median(ilvo) * 1e3, rows, rebuild_secs, rebuild_secs / median(ilvo));
    std::printf("  trash_record  %8.2f ms  (list now %zu) rebuild %6.2f s   %6.0fx faster\n",
                median(trash) * 1e3, left, rebuild_secs, rebuild_secs / median(trash));
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t files = argc > 1 ? std::atoll(argv[1]) : 1000000;
    std::string tmpl = (std::filesystem::temp_directory_path() / "cvbench-cand-XXXXXX").string();
    // mkdtemp writes the final name over the X's in `tmpl`, so the path is taken from it only
    // afterwards.
    if (!mkdtemp(tmpl.data())) return 1;
    const std::filesystem::path dir = tmpl;
    setenv("HOME", "/home/bench", 1);

    std::printf("cores (nproc): %u\n", std::thread::hardware_concurrency());
    auto conn = db::open((dir / "index.sqlite").string());
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.message().c_str());
        return 1;
    }
    sqlite3* c = conn->get();

    auto t = Clock::now();
    make_index(c, files, db::now());
    std::printf("index of %lld files made by SQL in %.1f s\n", static_cast<long long>(files), since(t));

    // Lists are built on the read connection, as the read operations do.
    auto reader = db::open_read((dir / "index.sqlite").string());
    if (!reader) {
        std::fprintf(stderr, "%s\n", reader.message().c_str());
        return 1;
    }
    sqlite3* r = reader->get();
    auto plain = build(r, "without meaning rules");
    t = Clock::now();
    // The figure the patches are compared with spans the whole call: loading rules, building,
    // sorting, printing and freeing the returned list, which is dropped at the end of this
    // statement.
    build(r, "again (warm page cache)");
    const double rebuild = since(t);

    t = Clock::now();
    add_meaning(c, files);
    std::printf("two meaning rules and %lld vectors stored in %.1f s\n",
                static_cast<long long>(files * 3 / 10), since(t));
    {
        Memory mem;
        t = Clock::now();
        auto index = embed::index(r);
        // Printed before the build below, whose own Memory resets the peak. An index that failed
        // to load shows as 0 entries.
        std::printf("%-28s %8zu entries     load  %6.2f s  peak +%6.0f MiB\n", "embedding index",
                    index ? (*index)->entries.size() : 0, since(t), mem.peak_mib());
        build(r, "with meaning rules");
    }

    patches(c, plain, rebuild);

    // Both connections are replaced by empty ones before the folder is removed, so `c` and `r`
    // must not be used from here on.
    reader = db::Conn();
    conn = db::Conn();
    std::error_code ec;
    // With an error code passed, a failed removal does not throw, and the run still ends with 0.
    std::filesystem::remove_all(dir, ec);
    return 0;
}

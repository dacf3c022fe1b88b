// The parallel walk of one root, handed over in path order. Worker threads list folders
// (one getdents64 pass and a statx per entry) and sort each listing; the single writer
// (writer.h) takes the listings depth first, so the files reach it in the byte order of
// their paths, the order of the index's path column. Workers list the folders the writer
// will want next first and stop running ahead once enough listings wait, so the walk
// holds a bounded part of the tree whatever its size.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/own_files.h"
#include "rules/rules.h"
#include "scan/filerec.h"
#include "scan/opts.h"

namespace scan {

struct SkipItem {
    std::string path, reason;
};

// One entry of a sorted listing: a file (or a package counted as one), a folder walked
// in turn, or the photo library folder below a package, whose pictures and videos are
// recorded as members. A file's facts are filled by the worker; the writer adds the path
// only for a row it writes.
struct WalkEntry {
    enum class Type : uint8_t { file, folder, library };
    std::string name;  // for a library: the package's name; its listing is name + "/originals"
    Type type = Type::file;
    uint32_t slot = 0;  // folder or library: where its listing is handed over
    uint32_t nlink = 1;
    FileFacts facts{};
};

// A file or folder whose name is not valid UTF-8 gets no row, but its space is still its
// folder's: the allocated bytes (a folder's whole tree) and, for a file, the identity that
// tells whether another link already holds them.
struct Unnamed {
    int64_t dev = 0;
    uint64_t ino = 0;
    uint32_t nlink = 1;
    uint64_t bytes = 0;
};

struct Listing {
    // In path order: a file sorts by its name, a folder by its name and a "/", like the
    // paths below it.
    std::vector<WalkEntry> entries;
    std::vector<SkipItem> skips;
    std::vector<Unnamed> unnamed;
};

// The mount points of file systems other than `file_system` below the folder `root`, by the
// folder holding each, as the mount table lists them now.
std::unordered_map<std::string, std::vector<std::string>> other_mounts_below(const std::string& root,
                                                                             int64_t file_system);

// The order of paths in the index (bytes, as memcmp) of `a` and `b` with a "/" after
// each that is `a_dir` or `b_dir`.
bool walk_order(std::string_view a, bool a_dir, std::string_view b, bool b_dir);

// Shared by the walk's workers and the writer.
struct Ctx {
    std::optional<int64_t> volume;       // stay on the file system of this device, when set
    std::optional<int64_t> file_system;  // that file system, as the mount table names it
    // The mount points of other file systems below the root, by the folder holding them: the
    // walk skips them as "other volume" without looking at them (a share that does not answer
    // would hold the walk).
    std::unordered_map<std::string, std::vector<std::string>> other_mounts;
    std::vector<std::string> system_skip;  // folders never entered (scanning "/")
    const rules::Rules* rules = nullptr;   // outlives the walk
    // The index's own files, which get no row (their space still counts in their folder's
    // totals); outlives the walk. None: every file is the user's.
    const db::IndexFiles* own = nullptr;
    Opts opts;
    bool root_excluded = false;  // the root matches an exclude rule: apply none below it
    // Set by a writer that failed: workers stop as on cancel.
    std::atomic<bool> abort{false};

    // The writer's counts (files, bytes) and the workers' (dirs, errors) on lines of their
    // own: a counter written beside what every worker reads for each entry (the options, the
    // abort flag) moves that line between the cores on each write. The writer publishes its
    // counts every few hundred files and at its end.
    alignas(64) std::atomic<uint64_t> files{0}, bytes{0};
    alignas(64) std::atomic<uint64_t> dirs{0}, errors{0};

    bool stopping() const;

    // Why the folder at `path`, on the device `dev`, is not walked when the walk stays on the
    // root's file system: "other volume" for another file system, or the reason a btrfs
    // snapshot is left out; nothing for a folder of the root's file system, which includes the
    // root's btrfs subvolumes (each has a device of its own). Decided once per device, at the
    // first folder met on it: its top.
    std::optional<std::string_view> crossing(int64_t dev, const std::string& path);

  private:
    std::mutex m_devices_mutex;
    std::vector<std::pair<int64_t, std::optional<std::string_view>>> m_devices;
};

// The walk of one root. Slot 0 is the root's listing.
class Walk {
  public:
    // `hold`: how many entries of listings not yet taken the workers may keep before they
    // only list what the writer waits for.
    Walk(Ctx& ctx, std::string root, size_t threads, size_t hold = 131072);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Starts the workers; false when no thread could be started.
    bool start();
    // The listing of `slot`, waiting for it. Each slot is taken once, by one thread (the
    // taker): every listing made since its last visit comes over at once, so most takes
    // need no lock.
    std::unique_ptr<Listing> take(uint32_t slot);
    // Gives a taken listing back: its entries no longer count against the hold, and it is
    // freed on a worker thread. Given back in batches, by the taker only.
    void give_back(std::unique_ptr<Listing> listing);
    // Stops the workers and waits for them.
    void stop();
    // How long take() waited for listings not yet made, in all.
    std::chrono::steady_clock::duration waited() const { return m_waited; }
    // When the last folder of the walk was listed; nothing while some are not.
    std::optional<std::chrono::steady_clock::time_point> listed_at();

  private:
    struct Task {
        std::string path;  // the folder listed
        uint32_t slot = 0;
        bool library = false;
        bool root = false;
    };
    struct ByWalkOrder {
        bool operator()(const Task& a, const Task& b) const { return walk_order(a.path, true, b.path, true); }
    };
    static constexpr size_t SPENT_BATCH = 64;
    // Hands the listings given back so far to the workers (caller holds m_mutex); true
    // when a worker should be woken for them.
    bool return_spent();
    // How much nicer than the thread that starts the walk its workers run.
    static constexpr int WORKER_NICENESS = 10;
    void work();
    std::unique_ptr<Listing> list(const Task& t);
    void list_library(const Task& t, Listing& out);
    void unnamed_space(const std::string& path, const bulk::Meta& m, Listing& out);

    Ctx& m_ctx;
    std::mutex m_mutex;
    std::condition_variable m_work, m_ready;
    std::set<Task, ByWalkOrder> m_pending;          // m_mutex
    std::vector<std::unique_ptr<Listing>> m_done;   // by slot; m_mutex
    std::vector<std::unique_ptr<Listing>> m_spent;  // given back, to free; m_mutex
    std::vector<uint8_t> m_state;                   // by slot: 0 waiting, 1 ready, 2 taken; m_mutex
    std::vector<uint32_t> m_fresh;                  // slots made ready since the taker's last visit; m_mutex
    std::vector<std::unique_ptr<Listing>> m_taken;  // by slot: fetched, not yet taken; the taker's
    std::vector<std::unique_ptr<Listing>> m_given;  // given back, not yet handed over; the taker's
    std::vector<std::set<Task, ByWalkOrder>::iterator> m_where;  // by slot: its pending task or end; m_mutex
    size_t m_held = 0;                                           // m_mutex
    uint32_t m_wanted = UINT32_MAX;                              // m_mutex
    std::chrono::steady_clock::duration m_waited{};              // the taker's
    size_t m_busy = 0;                                           // tasks being listed; m_mutex
    std::optional<std::chrono::steady_clock::time_point> m_listed;  // m_mutex
    bool m_stop = false;                                            // m_mutex
    const size_t m_threads, m_hold;
    std::vector<std::thread> m_workers;
};

// The skipped-row path of a name that is not valid UTF-8: the folder, "/", and the
// name with every byte of a malformed sequence written as \xNN.
std::string escaped_path(const std::string& folder, std::string_view name);

// The path of `name` in `folder` ("/" has no "/" added).
std::string child_path(const std::string& folder, std::string_view name);

}  // namespace scan

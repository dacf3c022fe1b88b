// The parallel walk of one root. Walker tasks list folders on the root's pool and send
// what they find over a bounded channel to the single writer (writer.h).
#pragma once

#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rules/rules.h"
#include "scan/filerec.h"
#include "scan/opts.h"

namespace scan {

// A folder the walk lists. Every folder of a root's walk has a number of its own: the root
// 0, the others numbered as they are found, so that a parent's number is below its
// children's. Its parent and name are the parts of its path.
struct DirItem {
    std::string path;
    uint32_t id = 0, parent = 0;
};
struct SkipItem {
    std::string path, reason;
};
// What the files directly in one walked folder add up to, sent once its listing is done.
struct FolderSum {
    uint32_t folder = 0;  // its number
    int64_t bytes = 0, files = 0;
};
using Item = std::variant<FileRec, DirItem, SkipItem, FolderSum>;
using Batch = std::vector<Item>;

// Many senders, one receiver, bounded by the number of items it holds. Walkers send
// whole batches (one lock per batch, not per file); the writer takes every queued batch
// at once, and only once a few thousand items wait, so that it wakes, and wakes the
// senders waiting on a full channel, once per round instead of once per batch. Waking a
// thread is a system call, which took a third of the writer's time when done per batch.
// Waiting threads sleep, never spin.
class Channel {
  public:
    explicit Channel(size_t capacity) : m_capacity(capacity), m_wake_at(std::min<size_t>(capacity, 4096)) {}
    void send(Batch&& batch);
    // No more sends: receive() returns false once the channel is empty.
    void close();
    // Every queued batch, in the order sent, waiting until enough items wait or the
    // channel is closed; false when the channel is closed and empty.
    bool receive(std::vector<Batch>& out);

  private:
    std::mutex m_mutex;
    std::condition_variable m_not_full, m_not_empty;
    std::vector<Batch> m_batches;     // m_mutex
    size_t m_items = 0;               // m_mutex
    size_t m_senders_waiting = 0;     // m_mutex
    bool m_receiver_waiting = false;  // m_mutex
    bool m_closed = false;            // m_mutex
    const size_t m_capacity, m_wake_at;
};

// Collects one task's items and sends them in batches.
class Sender {
  public:
    explicit Sender(Channel& ch) : m_ch(ch) {}
    ~Sender() { flush(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    void send(Item&& item) {
        m_batch.push_back(std::move(item));
        if (m_batch.size() >= BATCH) flush();
    }
    // Room for the next `n` items, up to a batch: spares the batch's regrowth.
    void expect(size_t n) { m_batch.reserve(m_batch.size() + std::min(n, BATCH - m_batch.size())); }
    void flush() {
        if (m_batch.empty()) return;
        m_ch.send(std::move(m_batch));
        m_batch = Batch();
    }

  private:
    static constexpr size_t BATCH = 256;
    Channel& m_ch;
    Batch m_batch;
};

// Shared by every walker task of one root.
struct Ctx {
    std::optional<int64_t> volume;         // stay on this device, when set
    std::vector<std::string> system_skip;  // folders never entered (scanning "/")
    const rules::Rules* rules = nullptr;   // outlives the walk
    Opts opts;
    bool root_excluded = false;  // the root matches an exclude rule: apply none below it
    // Set by a writer that failed: walkers stop as on cancel, and the writer drains.
    std::atomic<bool> abort{false};

    std::mutex links_mutex;
    std::set<std::pair<int64_t, uint64_t>> links;  // (dev, ino) of multi-link files seen; links_mutex

    std::atomic<uint64_t> files{0}, dirs{0}, bytes{0}, errors{0};
    std::atomic<uint32_t> next_folder{1};  // the number of the next folder found

    bool stopping() const;
};

// The walker task for one folder: sends its entries and spawns a task per sub-folder
// into `tg`. `path` is a folder the writer already knows about (the root, number 0, or
// the DirItem numbered `folder`).
void walk(tbb::task_group& tg, const std::string& path, uint32_t folder, Ctx& ctx, Channel& ch,
          bool is_root = false);

// The skipped-row path of a name that is not valid UTF-8: the folder, "/", and the
// name with every byte of a malformed sequence written as \xNN.
std::string escaped_path(const std::string& folder, std::string_view name);

}  // namespace scan

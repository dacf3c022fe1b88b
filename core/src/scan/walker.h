// The parallel walk of one root. Walker tasks list folders on the root's pool and send
// what they find over a bounded channel to the single writer (writer.h).
#pragma once

#include <tbb/concurrent_queue.h>
#include <tbb/task_group.h>

#include <atomic>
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

struct DirItem {
    std::string path, parent, name;
};
struct SkipItem {
    std::string path, reason;
};
// Sent once after the last walker task has ended: the channel is closed.
struct EndItem {};

using Item = std::variant<FileRec, DirItem, SkipItem, EndItem>;

// Many senders, one receiver; a send to a full channel waits for the writer.
class Channel {
public:
    explicit Channel(size_t capacity) { m_q.set_capacity(static_cast<std::ptrdiff_t>(capacity)); }
    void send(Item&& item) { m_q.push(std::move(item)); }
    Item receive() {
        Item it;
        m_q.pop(it);
        return it;
    }

private:
    tbb::concurrent_bounded_queue<Item> m_q;
};

// Shared by every walker task of one root.
struct Ctx {
    std::optional<int64_t> volume;          // stay on this device, when set
    std::vector<std::string> system_skip;   // folders never entered (scanning "/")
    const rules::Rules* rules = nullptr;    // outlives the walk
    Opts opts;
    bool root_excluded = false;             // the root matches an exclude rule: apply none below it
    // Set by a writer that failed: walkers stop as on cancel, and the writer drains.
    std::atomic<bool> abort{false};

    std::mutex links_mutex;
    std::set<std::pair<int64_t, uint64_t>> links;  // (dev, ino) of multi-link files seen; links_mutex

    std::atomic<uint64_t> files{0}, dirs{0}, bytes{0}, errors{0};

    bool stopping() const;
};

// The walker task for one folder: sends its entries and spawns a task per sub-folder
// into `tg`. `path` is a folder the writer already knows about (the root or a DirItem).
void walk(tbb::task_group& tg, const std::string& path, Ctx& ctx, Channel& ch, bool is_root = false);

// The skipped-row path of a name that is not valid UTF-8: the folder, "/", and the
// name with every byte of a malformed sequence written as \xNN.
std::string escaped_path(const std::string& folder, std::string_view name);

}  // namespace scan

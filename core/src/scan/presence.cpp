#include "scan/presence.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "corvane_bulk.h"
#include "db/paths.h"

namespace scan {
namespace {

using Clock = std::chrono::steady_clock;

// One look at a disk, shared by the thread making it and everyone waiting for it.
struct Look {
    std::mutex m;
    std::condition_variable cv;
    Clock::time_point started = Clock::now();
    std::optional<Presence> answer;
};

// The looks still out, by disk. Never destroyed: a thread blocked on a disk may end after the
// process has begun to exit, and then still finds it.
struct Out {
    std::mutex m;
    std::map<std::pair<std::string, std::optional<std::string>>, std::shared_ptr<Look>> looks;
};

Out& out() {
    static Out* const o = new Out;
    return *o;
}

std::atomic<void (*)()> ANSWERED_HOOK{nullptr};

void answer(const DiskLook& disk, const std::shared_ptr<Look>& look) {
    const Presence p = look_at(disk);
    {
        std::lock_guard lock(look->m);
        look->answer = p;
    }
    look->cv.notify_all();
    if (const auto hook = ANSWERED_HOOK.load()) hook();
    std::lock_guard lock(out().m);
    const auto it = out().looks.find({disk.top, disk.id});
    if (it != out().looks.end() && it->second == look) out().looks.erase(it);
}

// The look out at `disk`, or a new one started. A look that has answered is over, though its
// thread may not have let go of it yet: what it saw may be gone (a disk plugged in since), and
// the disk is looked at anew.
std::shared_ptr<Look> start(const DiskLook& disk) {
    std::lock_guard lock(out().m);
    auto& slot = out().looks[{disk.top, disk.id}];
    if (slot) {
        std::lock_guard answered(slot->m);
        if (!slot->answer) return slot;
    }
    slot = std::make_shared<Look>();
    try {
        std::thread([disk, look = slot] { answer(disk, look); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the look is made by the asker, as before there were threads.
        std::shared_ptr<Look> look = std::move(slot);
        out().looks.erase({disk.top, disk.id});
        look->answer = look_at(disk);
        return look;
    }
    return slot;
}

// Whether anything is at `path`.
bool thing_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The looks of one `things_at`, shared by its thread and its asker.
struct PathLooks {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::optional<bool>> found;
    size_t done = 0;
};

std::string parent_folder(const std::string& path) {
    std::string up = db::parent_of(path);
    return up.empty() ? "/" : up;
}

}  // namespace

void set_answered_hook(void (*hook)()) {
    ANSWERED_HOOK.store(hook);
}

Presence look_at(const DiskLook& disk) {
    struct stat st {};
    if (::stat(disk.top.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Presence::away : Presence::connected;
    // A folder that cannot be looked into further (no permission on the way) is taken as there.
    if (!S_ISDIR(st.st_mode)) return Presence::away;
    const auto here = bulk::file_system_of(disk.top), up = bulk::file_system_of(parent_folder(disk.top));
    if (!here || !up) return Presence::connected;
    if (*here == *up) return Presence::away;
    if (disk.id)
        if (const auto now = bulk::file_system_id(disk.top); now && bulk::other_file_system(*disk.id, *now))
            return Presence::other;
    return Presence::connected;
}

std::vector<Presence> presence_of(const std::vector<DiskLook>& disks, std::chrono::milliseconds deadline) {
    std::vector<std::shared_ptr<Look>> looks;
    looks.reserve(disks.size());
    for (const DiskLook& d : disks) looks.push_back(start(d));
    const Clock::time_point asked = Clock::now();
    std::vector<Presence> got;
    got.reserve(disks.size());
    for (const auto& look : looks) {
        // A look out since before this ask has had its time: waiting for it again would hold
        // every request for as long as its disk keeps silent.
        const Clock::time_point until = std::min(asked, look->started) + deadline;
        std::unique_lock lock(look->m);
        look->cv.wait_until(lock, until, [&] { return look->answer.has_value(); });
        got.push_back(look->answer.value_or(Presence::silent));
    }
    return got;
}

std::vector<std::optional<bool>> things_at(const std::vector<std::string>& paths,
                                           std::chrono::milliseconds deadline) {
    if (paths.empty()) return {};
    const Clock::time_point until = Clock::now() + deadline;
    auto looks = std::make_shared<PathLooks>();
    looks->found.resize(paths.size());
    const auto look_all = [looks, paths] {
        for (size_t i = 0; i < paths.size(); ++i) {
            const bool there = thing_at(paths[i]);
            {
                std::lock_guard lock(looks->m);
                looks->found[i] = there;
                looks->done = i + 1;
            }
            looks->cv.notify_all();
        }
    };
    try {
        std::thread(look_all).detach();
    } catch (const std::system_error&) {
        look_all();  // no thread to be had: looked at here, as before there were threads
    }
    std::unique_lock lock(looks->m);
    looks->cv.wait_until(lock, until, [&] { return looks->done == paths.size(); });
    return looks->found;
}

}  // namespace scan

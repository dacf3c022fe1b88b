// Whether a disk is there, asked without waiting on it for long. Looking at a disk's top can
// block for as long as the disk does not answer (a network or FUSE share whose server stopped
// answering holds the looking thread in the kernel, past any signal): each look runs on a thread
// of its own, the asker waits for it until a deadline, and a disk that has not answered by then
// "does not answer" and counts as not connected. A look still out is not made again: that thread
// stays blocked alone until the disk answers, and meanwhile its disk does not answer at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace scan {

// `other`: a file system is mounted at the disk's top, known to be another one than the
// recorded disk's; that disk is away, and the one there may be scanned in its place.
enum class Presence { connected, away, silent, other };

// A disk recorded by a scan: the top of its file system, and the identity of that file system
// (util/filesystem.h) when one could be read.
struct DiskLook {
    std::string top;
    std::optional<std::string> id;
};

// What a request waits for a disk at most, and what a scan waits for the disk of its root.
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE{1500};
inline constexpr std::chrono::milliseconds SCAN_DEADLINE{5000};

// The presence of each of `disks`, in their order: looked at together, each waited for until
// `deadline` from now at most.
std::vector<Presence> presence_of(const std::vector<DiskLook>& disks, std::chrono::milliseconds deadline);

// Whether anything (a dangling link too) is at each of `paths`, in their order: looked at one
// after another on a thread of their own, waited for until `deadline` from now at most, and
// nothing for a path whose look had not answered by then. A look at a disk that does not answer
// holds its thread until the disk answers: paths on a disk known to be silent are best left out.
std::vector<std::optional<bool>> things_at(const std::vector<std::string>& paths,
                                           std::chrono::milliseconds deadline);

// The look itself, on the calling thread: away when the top is gone, no folder, or no longer the
// top of a file system (an empty mount point lies on its parent's file system); other when the
// file system there now is known to be another one than the recorded identity names.
Presence look_at(const DiskLook& disk);

// For tests: `hook` is called on a look's thread once the look has answered, before the thread
// lets go of it; nullptr for none.
void set_answered_hook(void (*hook)());

}  // namespace scan

// The duplicate finder: after a scan, groups byte-identical files of the index that lie on
// one file system (a copy on another disk is never one of this disk's), picks the copy to
// keep in each group and rewrites dup_groups and dup_members. Per-file hashes are
// remembered in hash_cache (keyed by path, valid while length and modification time stay, and
// change time and file number where the file can be looked at),
// with the digest of their first bytes, so a rescan reads only files that changed, and
// groups that come out as they were stored are left as they are.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dupes/hash.h"
#include "util/result.h"

namespace dupes {

// One file that may have a copy: a non-package, locally present file of at least the
// minimum length whose length occurs twice. Its index in the run's list identifies it.
struct Cand {
    std::string path;
    int64_t id = 0;       // files.id
    int64_t logical = 0;  // length in bytes
    double modified = 0;  // NULL reads as 0
    double created = 0;   // NULL reads as 0
    std::string ext;      // NULL reads as ""
    bool exec = false;
    int64_t dev = 0, ino = 0;  // the file's identity, shared by its hard links
    // The file system the device belongs to (util/filesystem.h): copies group within one. The
    // subvolumes of one btrfs file system share it; the device itself where it cannot be told.
    int64_t fs = 0;
    // Why the file belongs to an app or tool; worked out only for files that end up in a
    // group, the only place it is used.
    std::optional<std::string_view> app_owned;
    // The file's change time in nanoseconds and its file number, looked up before anything of
    // it is read; none when it could not be (an away disk's file).
    struct Seen {
        int64_t changed = 0, ino = 0;
    };
    std::optional<Seen> seen;
    std::optional<std::string> hash;  // from a valid hash_cache row
    std::optional<Head> head;         // from a valid hash_cache row with a 16-byte head
    std::optional<Head> early;        // the digest of its first bytes, from such a row
};

// What a run obeys and reports while it hashes; the scan passes its cancel flag and its
// progress record. Every member may be empty.
struct Watch {
    const std::atomic<bool>* cancel = nullptr;    // read often; true stops the reading
    std::function<void(uint64_t to_hash)> begin;  // once, before the first file is read
    std::function<void(uint64_t hashed, const std::string& current)> sample;  // any thread, often
};

// Finds the duplicate groups among the indexed files of at least `min_size` bytes and
// replaces dup_groups and dup_members with them in one transaction, updating hash_cache
// and meta 'dupes_at'. Runs on the calling thread with `c` (the scan's connection); the
// hashing runs on threads of its own, about one per core while files come from the page cache. After
// `watch.cancel` turns true no more files are read, and the groups completed so far are still written. Fails
// only on a database error, in which case the groups have not changed (the cache may have gained rows of
// files read only for their first bytes, which are written while the rest is read). Unreadable files are left
// out.
util::Status run(sqlite3* c, uint64_t min_size, const Watch& watch = {});

// Whether run() compares the first bytes of files of one length before reading their heads
// (on unless turned off); the groups are the same either way, only the reading differs.
void set_early_filter(bool on);

}  // namespace dupes

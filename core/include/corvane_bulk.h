// Listing a folder with the status of every entry, for programs beside the core: the
// library corvane_bulk, which the core's scan uses too. Plain C++ types only; a failure is
// an empty answer, since a caller here counts what it can read and passes over the rest.
//
// The folder is opened once and each entry gets one status call relative to it (links are
// never followed, automounts never triggered). Safe to call from many threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bulk {

enum class Kind : uint8_t { file, folder, other };

// Metadata of one entry, as the status call gave it.
struct Meta {
    int64_t dev = 0;       // device number, as st_dev of stat(2) gives it
    uint64_t ino = 0;      // file number
    uint64_t alloc = 0;    // allocated bytes (blocks x 512); 0 for anything but a regular file
    uint64_t logical = 0;  // length in bytes; 0 for anything but a regular file
    // Seconds since 1970 with the fraction; 0 when the file system does not give the
    // time. The creation time is the earlier of the birth and the modification time (a
    // copied file is born again, its content is not), the modification time where the
    // file system keeps no birth time.
    double created = 0;
    double modified = 0;
    double accessed = 0;
    uint32_t nlink = 1;  // link count
    // The file flags word. Linux has no such flags, so this is always 0; in particular
    // the "data not on this disk" bit 0x40000000 is never set.
    uint32_t flags = 0;
    uint32_t mode = 0;        // permission bits (mode & 07777)
    Kind kind = Kind::other;  // regular file, folder, or anything else (links included)
};

// Whether the folder path itself may be a symbolic link to a folder.
enum class Link {
    no_follow,  // sub-folders found by a listing: never walk into a link that replaced one
    follow,     // a root the user named, which may well be a link
};

// One entry of a listing: its name as the kernel gives it (raw bytes), and its status,
// none when that one entry could not be read.
struct Listed {
    std::string name;
    std::optional<Meta> meta;
};

// Which names a listing keeps.
enum class Names {
    any,         // every name, as raw bytes (fit for building paths below the folder)
    valid_utf8,  // only names that are well-formed UTF-8 (fit for text shown or compared)
};

// The entries of `folder` (an absolute path) in the order the file system gives, "." and
// ".." left out; none when the folder cannot be opened or read (missing, not a folder, no
// permission, a link with Link::no_follow).
std::optional<std::vector<Listed>> entries(const std::string& folder, Link link = Link::no_follow,
                                           Names names = Names::any);

// The status of one path itself (a link is not followed); none when it cannot be read.
std::optional<Meta> status_of(const std::string& path);

// Which file system a path lies on, and which disk that is. A device number (st_dev) says less:
// every btrfs subvolume has a device number of its own within one file system, and the number
// of a loop or USB device goes to the next disk plugged in. The mount table names the file
// system itself (one device per mounted file system, whatever its subvolumes), and the file
// system's UUID tells one disk from another mounted later at the same place.

// The device the mount table gives the file system holding `path`: the same for every subvolume
// of one btrfs file system, the path's own device elsewhere and where the mount table cannot be
// read. None when `path` cannot be looked at.
std::optional<int64_t> file_system_of(const std::string& path, Link link = Link::follow);

// The identity of the file system holding the folder `path`: "uuid:" and its UUID in lowercase
// hex digits, or for an ext2/3/4 file system whose UUID cannot be read, "fsid:" and the hex
// digits of the file system id it derives from its UUID; none when neither can be read, or
// when what is read tells no disk from another (all zeros: a cleared UUID).
std::optional<std::string> file_system_id(const std::string& path);

// Whether the identity `id` ("kind:digits") tells one disk from another: not when its digits
// are missing or all zeros, as an index may hold from before such ids were left unrecorded.
bool tells_disks_apart(std::string_view id);

// Whether the identities `a` and `b` name two different file systems: identities of two kinds
// cannot be compared, and are taken as the same disk, as is one that tells no disk apart.
bool other_file_system(const std::string& a, const std::string& b);

// Whether the folder `path` is a btrfs snapshot: a subvolume taken of another, whose files
// share their space with that one's. A link is not followed.
bool is_snapshot(const std::string& path);

}  // namespace bulk

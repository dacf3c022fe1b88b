// The desktop's list of recently used files (recently-used.xbel, written by the
// desktop's file dialogs and applications), read once per last-used phase and then
// shared, unchanged, by every lookup of that phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lastused {

// What is known about the use of one file; each value is absent when nothing says it.
struct Usage {
    std::optional<double> last_used;   // seconds since 1970, UTC
    std::optional<int64_t> use_count;  // times applications opened it
};

// A parsed recently-used list: local file paths and their usage. Immutable once
// built, so any number of threads may call find() at once.
class Recent {
  public:
    Recent() = default;

    // Parses the text of a recently-used.xbel. Only "file:" bookmarks of this machine
    // are kept, under their percent-decoded path. Per bookmark: last use is the later
    // of its "visited" and "modified" times, use count the sum of the "count" of its
    // applications. A value that cannot be read is left absent; a text that is not
    // well-formed (a tag or quote left open, end tags that do not match, no <xbel>
    // root) gives an empty list, as does a truncated file.
    static Recent parse(std::string_view xml);

    // Reads and parses the file at `path`; a missing, unreadable, malformed or
    // unreasonably large file (not a regular file, over 64 MiB) gives an empty list.
    static Recent read(const std::string& path);

    // $XDG_DATA_HOME/recently-used.xbel when XDG_DATA_HOME is an absolute path,
    // else $HOME/.local/share/recently-used.xbel.
    static std::string default_path();

    // The usage recorded for an absolute path, or null when the list does not name it.
    const Usage* find(std::string_view path) const;
    size_t size() const { return m_by_path.size(); }

    // The access times the application's own reads left on files it could not open with
    // O_NOATIME (someone else's, which it may not set back either): such a time is its read, no
    // use. One a line in own_reads_path(), "device inode seconds nanoseconds" in decimal (the
    // device as st_dev gives it); lines that do not read so are passed over, and a file over
    // 16 MiB is not read.
    void read_own_reads(const std::string& path);
    static std::string own_reads_path();  // $XDG_DATA_HOME/Plenko/own-reads, as default_path()
    bool own_read(uint64_t dev, uint64_t ino, int64_t sec, int64_t nsec) const;

  private:
    struct OwnRead {
        uint64_t dev, ino;
        int64_t sec, nsec;
        bool operator==(const OwnRead&) const = default;
    };
    struct OwnReadHash {
        size_t operator()(const OwnRead& r) const {
            return std::hash<uint64_t>{}(r.ino ^ (r.dev << 32) ^
                                         static_cast<uint64_t>(r.sec * 1000003 + r.nsec));
        }
    };
    std::unordered_set<OwnRead, OwnReadHash> m_own_reads;

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Usage, Hash, std::equal_to<>> m_by_path;
};

// The list at Recent::default_path() and the own reads at Recent::own_reads_path(), read now;
// for one scan phase to share.
std::shared_ptr<const Recent> load();

}  // namespace lastused

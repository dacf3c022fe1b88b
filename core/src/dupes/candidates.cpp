#include "dupes/candidates.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include "bulk/list.h"
#include "db/own_files.h"
#include "db/projects.h"
#include "db/sqlite.h"

namespace dupes {
namespace {

constexpr const char* SIZES_SQL =
    "SELECT logical FROM files WHERE is_package = 0 AND dataless = 0 AND logical >= ?1";
constexpr const char* CANDIDATES_SQL =
    "SELECT id, path, logical, modified, created, dev, ino, ext, exec\n"
    "FROM files WHERE is_package = 0 AND dataless = 0 AND logical >= ?1";

// The lengths that occur at least twice, sorted, and the number of rows that have them.
struct Sizes {
    std::vector<int64_t> lengths;
    size_t rows = 0;
};

util::Result<Sizes> repeated_sizes(sqlite3* c, int64_t min) {
    std::vector<int64_t> all;
    db::Stmt st(c, SIZES_SQL);
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, min); !s) return s;
    // A length that is no integer is a row the candidates' reader passes over too.
    auto read = st.walk([&all](const db::Stmt& r) {
        if (r.type(0) == SQLITE_INTEGER) all.push_back(sqlite3_column_int64(r.raw(), 0));
    });
    if (!read) return read;
    std::sort(all.begin(), all.end());
    Sizes out;
    for (size_t b = 0; b < all.size();) {
        size_t e = b + 1;
        while (e < all.size() && all[e] == all[b]) ++e;
        if (e - b >= 2) {
            out.lengths.push_back(all[b]);
            out.rows += e - b;
        }
        b = e;
    }
    return out;
}

util::Result<std::vector<Cand>> read_candidates(sqlite3* c, int64_t min, const Sizes& sizes) {
    std::vector<Cand> out;
    out.reserve(sizes.rows);
    db::Stmt st(c, CANDIDATES_SQL);
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, min); !s) return s;
    // The columns are read in place: most rows are passed over by their length before the
    // path is copied.
    auto read = st.walk([&](const db::Stmt& r) -> util::Status {
        // Strict types: a required column must hold an integer (a text for the path), the
        // others may also be NULL. A row that does not is passed over: what it says of its
        // file cannot be trusted, and a row outside the scanned roots is never mended by a scan
        // (a row inside them was mended before this reads it).
        static constexpr struct {
            int type;
            bool nullable;
        } WANT[] = {{SQLITE_INTEGER, false}, {SQLITE_TEXT, false}, {SQLITE_INTEGER, false},
                    {SQLITE_FLOAT, true},    {SQLITE_FLOAT, true}, {SQLITE_INTEGER, false},
                    {SQLITE_INTEGER, false}, {SQLITE_TEXT, true},  {SQLITE_INTEGER, true}};
        for (int col = 0; col < 9; ++col) {
            const int t = r.type(col);
            if (t != WANT[col].type && !(WANT[col].nullable && t == SQLITE_NULL) &&
                !(WANT[col].type == SQLITE_FLOAT && t == SQLITE_INTEGER))
                return {};
        }
        sqlite3_stmt* raw = r.raw();
        const int64_t logical = sqlite3_column_int64(raw, 2);
        if (!std::binary_search(sizes.lengths.begin(), sizes.lengths.end(), logical)) return {};
        Cand cand;
        cand.path.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)),
                         static_cast<size_t>(sqlite3_column_bytes(raw, 1)));
        cand.id = sqlite3_column_int64(raw, 0);
        cand.logical = logical;
        cand.modified = sqlite3_column_double(raw, 3);  // 0.0 for NULL
        cand.created = sqlite3_column_double(raw, 4);
        if (r.type(7) == SQLITE_TEXT)
            cand.ext.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, 7)),
                            static_cast<size_t>(sqlite3_column_bytes(raw, 7)));
        cand.exec = sqlite3_column_int64(raw, 8) != 0;  // 0 for NULL
        cand.dev = sqlite3_column_int64(raw, 5);
        cand.ino = sqlite3_column_int64(raw, 6);
        out.push_back(std::move(cand));
        return {};
    });
    if (!read) return read;
    // The index's own files (and any other file a connection of this process has open) are
    // never read here: closing a descriptor of one would drop SQLite's locks on it.
    const db::OwnFiles own = db::OwnFiles::now();
    std::erase_if(out, [&](const Cand& k) {
        return own.contains(static_cast<dev_t>(k.dev), static_cast<ino_t>(k.ino));
    });
    // A project's files are the project's, as a package's are: never a copy of a file elsewhere,
    // nor one to keep in place of a copy elsewhere. Nor does a length they have make a loose
    // file a candidate.
    auto projects = db::Projects::load(c);
    if (!projects) return projects.status();
    if (!projects->folders().empty())
        std::erase_if(out, [&](const Cand& k) { return projects->holds(k.path); });
    // Hard links of one file count once: the first row seen stays.
    std::vector<std::tuple<int64_t, int64_t, size_t>> by_file;
    by_file.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) by_file.emplace_back(out[i].dev, out[i].ino, i);
    std::sort(by_file.begin(), by_file.end());
    std::vector<bool> link(out.size(), false);
    for (size_t k = 1; k < by_file.size(); ++k)
        if (std::get<0>(by_file[k]) == std::get<0>(by_file[k - 1]) &&
            std::get<1>(by_file[k]) == std::get<1>(by_file[k - 1]))
            link[std::get<2>(by_file[k])] = true;
    // Copies are copies within one file system: a file whose length no other file of its own
    // file system has is no candidate, whatever lies on other disks.
    set_file_systems(out);
    std::vector<std::tuple<int64_t, int64_t, size_t>> by_volume;
    by_volume.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        if (!link[i]) by_volume.emplace_back(out[i].fs, out[i].logical, i);
    std::sort(by_volume.begin(), by_volume.end());
    std::vector<bool> alone(out.size(), false);
    for (size_t b = 0; b < by_volume.size();) {
        size_t e = b + 1;
        while (e < by_volume.size() && std::get<0>(by_volume[e]) == std::get<0>(by_volume[b]) &&
               std::get<1>(by_volume[e]) == std::get<1>(by_volume[b]))
            ++e;
        if (e - b < 2) alone[std::get<2>(by_volume[b])] = true;
        b = e;
    }
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (link[i] || alone[i]) continue;
        if (kept != i) out[kept] = std::move(out[i]);
        ++kept;
    }
    out.resize(kept);
    return out;
}

// Candidate indexes by path: an open-addressing table of path hashes, so that looking up
// each cache row costs no allocation.
class PathIndex {
  public:
    // `cands` must outlive the index and keep its size.
    explicit PathIndex(std::vector<Cand>& cands)
        : m_cands(cands),
          m_mask(std::bit_ceil(std::max<size_t>(2 * cands.size(), 16)) - 1),
          m_slots(m_mask + 1, {0, EMPTY}) {
        for (size_t i = 0; i < cands.size(); ++i) {
            const uint64_t h = std::hash<std::string_view>()(cands[i].path);
            size_t s = h & m_mask;
            while (m_slots[s].second != EMPTY) s = (s + 1) & m_mask;
            m_slots[s] = {h, i};
        }
    }
    // The candidate with this path, or nothing.
    Cand* find(std::string_view path) const {
        const uint64_t h = std::hash<std::string_view>()(path);
        for (size_t s = h & m_mask; m_slots[s].second != EMPTY; s = (s + 1) & m_mask)
            if (m_slots[s].first == h && m_cands[m_slots[s].second].path == path)
                return &m_cands[m_slots[s].second];
        return nullptr;
    }

  private:
    static constexpr size_t EMPTY = std::numeric_limits<size_t>::max();
    std::vector<Cand>& m_cands;
    size_t m_mask;
    std::vector<std::pair<uint64_t, size_t>> m_slots;  // (path hash, candidate index)
};

// A 16-byte blob of column `col`, or nothing for any other value.
std::optional<Head> digest_blob(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) != SQLITE_BLOB ||
        sqlite3_column_bytes(st, col) != static_cast<int>(Head().size()))
        return std::nullopt;
    Head h;
    std::memcpy(h.data(), sqlite3_column_blob(st, col), h.size());
    return h;
}

// The change time and file number of the regular file at `path` now; none when it cannot be
// looked at.
std::optional<Cand::Seen> seen_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Cand::Seen{static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                      static_cast<int64_t>(st.st_ino)};
}

// How long the first look at a device's files is waited for: a disk that does not answer (a
// network or FUSE share whose server stopped) would hold the run for as long as it is silent.
constexpr std::chrono::milliseconds FIRST_LOOK_DEADLINE{1500};

// Whether a file of the device answers a look within the deadline. The look runs on a thread of
// its own, left to end by itself when the disk keeps silent.
bool answers(const std::string& path) {
    auto answer = std::make_shared<std::promise<void>>();
    std::future<void> done = answer->get_future();
    try {
        std::thread([answer, path] {
            (void)seen_at(path);
            answer->set_value();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return done.wait_for(FIRST_LOOK_DEADLINE) == std::future_status::ready;
}

// Sets each candidate's change time and file number as the disk gives them now, before any of
// it is read: a cache row keeps them from before its reading, so a change made while the file
// was read shows at the next run. A change that puts the length and modification time back (a
// tag editor that keeps the time, a write in place) still moves the change time. The files of a
// device whose first file does not answer in time are not looked at: their rows are judged as
// before, by length and modification time.
void look_at(std::vector<Cand>& cands) {
    std::map<int64_t, std::vector<size_t>> by_dev;
    for (size_t i = 0; i < cands.size(); ++i) by_dev[cands[i].dev].push_back(i);
    for (const auto& [dev, members] : by_dev) {
        if (!answers(cands[members.front()].path)) continue;
        for (size_t i : members) cands[i].seen = seen_at(cands[i].path);
    }
}

// Whether the row's change time (column `col`) and file number (the next column) are the ones
// the candidate has now. A file that could not be looked at is judged by length and
// modification time alone; a row without them (written before they were kept) is no match.
bool same_seen(sqlite3_stmt* st, int col, const Cand& cand) {
    if (!cand.seen) return true;
    return sqlite3_column_type(st, col) == SQLITE_INTEGER &&
           sqlite3_column_type(st, col + 1) == SQLITE_INTEGER &&
           sqlite3_column_int64(st, col) == cand.seen->changed &&
           sqlite3_column_int64(st, col + 1) == cand.seen->ino;
}

// Copies hash, head and early digest from every valid hash_cache row into its candidate.
util::Status attach_cache(sqlite3* c, std::vector<Cand>& cands) {
    const PathIndex index(cands);
    db::Stmt st(c, "SELECT path, logical, modified, hash, head, early, changed, ino FROM hash_cache");
    if (!st.ok()) return st.status();
    // The path is looked up where it lies, without a copy; the digests are blobs.
    // A row with a value of another type is no valid row: its file is read again and its row
    // written anew.
    return st.walk([&](const db::Stmt& r) {
        if (r.type(0) != SQLITE_TEXT) return;
        Cand* cand =
            index.find(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(r.raw(), 0)),
                                        static_cast<size_t>(sqlite3_column_bytes(r.raw(), 0))));
        if (!cand) return;
        auto logical = r.i64_opt(1);
        auto modified = r.f64_opt(2);
        auto hash = r.text_opt(3);
        if (!logical || !modified || !hash) return;
        if (*logical != cand->logical || modified->value_or(0.0) != cand->modified) return;
        if (!same_seen(r.raw(), 6, *cand)) return;
        cand->hash = std::move(*hash);
        cand->head = digest_blob(r.raw(), 4);
        cand->early = digest_blob(r.raw(), 5);
    });
}

}  // namespace

// A disk that does not answer is the mount table's, and is not looked at.
void set_file_systems(std::vector<Cand>& cands) {
    std::set<int64_t> mounted;
    for (const auto& [at, dev] : bulk::mount_points()) mounted.insert(dev);
    std::map<int64_t, std::vector<size_t>> by_dev;
    for (size_t i = 0; i < cands.size(); ++i) by_dev[cands[i].dev].push_back(i);
    for (const auto& [dev, members] : by_dev) {
        int64_t fs = dev;
        for (size_t k = 0; !mounted.count(dev) && k < members.size() && k < 3; ++k) {
            const Cand& c = cands[members[k]];
            struct stat st {};
            if (::lstat(c.path.c_str(), &st) != 0 || static_cast<int64_t>(st.st_dev) != dev ||
                static_cast<int64_t>(st.st_ino) != c.ino)
                continue;
            if (const auto found = bulk::file_system_of(c.path, bulk::Link::no_follow)) fs = *found;
            break;
        }
        for (size_t i : members) cands[i].fs = fs;
    }
}

util::Result<std::vector<Cand>> load_candidates(sqlite3* c, int64_t min) {
    auto sizes = repeated_sizes(c, min);
    if (!sizes) return sizes.status();
    auto cands = read_candidates(c, min, *sizes);
    if (!cands) return cands;
    look_at(*cands);
    if (auto s = attach_cache(c, *cands); !s) return s;
    return cands;
}

}  // namespace dupes

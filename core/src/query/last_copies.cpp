#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/paths.h"
#include "db/sqlite.h"
#include "query/cleanup.h"
#include "scan/volume.h"

namespace query {
namespace {

// The listed paths by each spelling the index may give their files: the spelling of the path
// itself, as the request gives it.
using Listed = std::unordered_map<std::string, std::vector<std::string>>;

// One user copy of a group: its path, whether it is the group's keeper, the listed paths that
// move it (those that name it, then those that name a folder above it, nearest first), and
// whether it is listed itself and under no listed folder.
struct Copy {
    std::string path;
    bool keeper = false;
    std::vector<std::string> holders;
    bool alone = false;
};

// `path` with no empty or "." parts and each ".." taking the part before it away, as the
// kernel reads a path whose folders are no links. A relative path comes back as it is.
std::string lexical(std::string_view path) {
    if (!path.starts_with('/')) return std::string(path);
    // Most paths are written plainly already.
    const bool plain =
        (path.size() == 1 || !path.ends_with('/')) && path.find("//") == std::string_view::npos &&
        path.find("/./") == std::string_view::npos && path.find("/../") == std::string_view::npos &&
        !path.ends_with("/.") && !path.ends_with("/..");
    if (plain) return std::string(path);
    std::vector<std::string_view> parts;
    for (size_t at = 0; at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    if (parts.empty()) return "/";
    std::string out;
    for (std::string_view part : parts) (out += '/') += part;
    return out;
}

std::optional<std::string> resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

bool within(const std::string& path, const std::string& folder) {
    return path == folder || folder == "/" || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The spellings the index may give what the listed paths name: the path written plainly (see
// lexical()), and where the file system leads (every link resolved, the last part's too: a
// link to a folder lists what it leads to, so that the check errs towards keeping a copy), in
// that spelling and in the spelling of each scanned root that is reached through a link.
//
// Nothing on a disk in `silent` (the tops of disks that do not answer) is looked at: a look there
// would hold the request for as long as the disk keeps silent. Its paths are taken as written.
class Spellings {
  public:
    Spellings(sqlite3* c, std::vector<std::string> silent) : m_silent(std::move(silent)) {
        db::Stmt st(c, "SELECT DISTINCT root FROM scans");
        // Without the roots (a failed read), only the real spelling is tried.
        if (!st.ok()) return;
        (void)st.walk([&](const db::Stmt& r) {
            if (r.type(0) != SQLITE_TEXT) return;
            std::string root = lexical(db::expand(r.as_text(0)));
            if (on_silent_disk(root)) return;
            if (auto real = resolved(root); real && *real != root)
                m_roots.emplace_back(std::move(root), *real);
        });
    }

    ~Spellings() {
        if (m_dir >= 0) ::close(m_dir);
    }
    Spellings(const Spellings&) = delete;
    Spellings& operator=(const Spellings&) = delete;

    std::vector<std::string> of(const std::string& path) {
        std::vector<std::string> out{lexical(path)};
        if (on_silent_disk(out.front())) return out;
        auto add = [&](std::string s) {
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
        };
        if (auto real = real_of(path)) {
            for (const auto& [root, real_root] : m_roots)
                if (within(*real, real_root))
                    add(root + real->substr(real_root == "/" ? 0 : real_root.size()));
            add(std::move(*real));
        }
        return out;
    }

  private:
    bool on_silent_disk(const std::string& path) const {
        return std::any_of(m_silent.begin(), m_silent.end(),
                           [&](const std::string& top) { return within(path, top); });
    }

    // The real path of `path`: its folder's (resolved once for every path listed in it), with its
    // last part resolved too when that is a link.
    std::optional<std::string> real_of(const std::string& path) {
        std::string folder = path;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || !path.starts_with('/')) return resolved(path);
        const std::string name = folder.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return resolved(path);
        folder.resize(slash == 0 ? 1 : slash);
        // Listed paths come folder by folder: the last one is looked at first, and its last part
        // is looked up in it without walking the whole path again.
        if (!m_last || m_last->first != folder) {
            auto [it, made] = m_folders.try_emplace(folder);
            if (made) it->second = resolved(folder);
            m_last = &*it;
            if (m_dir >= 0) ::close(m_dir);
            m_dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        struct stat st {};
        const int found = m_dir >= 0 ? ::fstatat(m_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                     : ::lstat((folder + "/" + name).c_str(), &st);
        if (found == 0 && S_ISLNK(st.st_mode)) return resolved(path);
        const std::optional<std::string>& real = m_last->second;
        if (!real) return std::nullopt;
        return (*real == "/" ? "" : *real) + "/" + name;
    }

    std::vector<std::pair<std::string, std::string>> m_roots;  // (root, real path), when they differ
    std::vector<std::string> m_silent;
    std::unordered_map<std::string, std::optional<std::string>> m_folders;
    const std::pair<const std::string, std::optional<std::string>>* m_last = nullptr;
    int m_dir = -1;  // the last folder, opened to look names up in (-1: it could not be)
};

// Adds to `copy` the listed paths at or above its path.
void find_holders(Copy& copy, const Listed& listed) {
    auto add = [&](const std::string& key) {
        const auto it = listed.find(key);
        if (it == listed.end()) return false;
        for (const std::string& given : it->second)
            if (std::find(copy.holders.begin(), copy.holders.end(), given) == copy.holders.end())
                copy.holders.push_back(given);
        return true;
    };
    const bool itself = add(copy.path);
    bool above = false;
    const std::string& path = copy.path;
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1))
        above = add(path.substr(0, slash)) || above;
    if (path.size() > 1 && path.front() == '/') above = add("/") || above;
    copy.alone = itself && !above;
}

// The copy a removal gives back: one listed itself and under no listed folder (the keeper
// first), so that only that file stays; else the keeper, which stays only with its folder.
const Copy& choose_stays(const std::vector<Copy>& copies) {
    const Copy* alone = nullptr;
    for (const Copy& k : copies)
        if (k.alone && (!alone || (k.keeper && !alone->keeper))) alone = &k;
    if (alone) return *alone;
    auto keeper = std::find_if(copies.begin(), copies.end(), [](const Copy& k) { return k.keeper; });
    return keeper != copies.end() ? *keeper : copies.front();
}

}  // namespace

Outcome op_last_copies(sqlite3* c, const json& request) {
    if (!request.is_object() || !request.contains("paths") || !request["paths"].is_array())
        return util::err("paths required");
    // The index spells a path once; a request may spell it otherwise ("//", "." or "..", a
    // linked folder, a link to the folder), and each spelling is looked for.
    Listed moved;
    moved.reserve(request["paths"].size() * 2);
    auto disks = scan::root_disks(c);
    if (!disks) return util::err(disks.message());
    std::vector<std::string> silent;
    for (const scan::RootDisk& d : *disks)
        if (!d.answers) silent.push_back(d.top);
    Spellings spellings(c, std::move(silent));
    for (const json& p : request["paths"]) {
        if (!p.is_string()) continue;
        const std::string& given = p.get_ref<const std::string&>();
        for (std::string& key : spellings.of(given)) {
            auto& names = moved[std::move(key)];
            if (std::find(names.begin(), names.end(), given) == names.end()) names.push_back(given);
        }
    }
    json out = json::array();
    if (moved.empty()) return json{{"groups", std::move(out)}};

    // Only the user's own copies count: a copy an application holds may go with its cache.
    db::Stmt st(
        c,
        "SELECT m.group_id, coalesce(g.size, 0), f.path, coalesce(f.id = g.keeper, 0) FROM dup_members m\n"
        "JOIN dup_groups g ON g.id = m.group_id JOIN files f ON f.id = m.file_id\n"
        "WHERE g.user_count >= 2 AND m.app_owned IS NULL ORDER BY m.group_id, f.path");
    if (!st.ok()) return util::err(st.error());
    int64_t group = -1, size = 0;
    bool whole = false;
    std::vector<Copy> copies;
    auto close_group = [&] {
        if (group < 0 || !whole || copies.size() < 2) return;
        const Copy& stays = choose_stays(copies);
        json paths = json::array();
        json keeper = nullptr;
        for (const Copy& k : copies) {
            paths.push_back(k.path);
            if (k.keeper) keeper = k.path;
        }
        out.push_back(json{{"copies", std::move(paths)},
                           {"holders", stays.holders},
                           {"id", group},
                           {"keeper", std::move(keeper)},
                           {"size", size},
                           {"stays", stays.path}});
    };
    auto read = st.for_each_row<int64_t, int64_t, std::string, int64_t>(
        [&](int64_t id, int64_t bytes, std::string path, int64_t is_keeper) {
            if (id != group) {
                close_group();
                group = id;
                size = bytes;
                whole = true;
                copies.clear();
            }
            if (!whole) return;
            Copy k{std::move(path), is_keeper != 0, {}};
            find_holders(k, moved);
            if (k.holders.empty()) {
                whole = false;
                return;
            }
            copies.push_back(std::move(k));
        });
    if (!read) return util::err(read.message());
    close_group();
    return json{{"groups", std::move(out)}};
}

Outcome op_copies_of(sqlite3* c, const json& request) {
    if (!request.is_object() || !request.contains("paths") || !request["paths"].is_array())
        return util::err("paths required");
    db::Stmt st(c,
                "SELECT o.path FROM files f JOIN dup_members m ON m.file_id = f.id\n"
                "JOIN dup_members n ON n.group_id = m.group_id AND n.file_id != m.file_id\n"
                "JOIN files o ON o.id = n.file_id WHERE f.path = ?1 ORDER BY o.path");
    if (!st.ok()) return util::err(st.error());
    json out = json::array();
    for (const json& p : request["paths"]) {
        if (!p.is_string()) continue;
        st.reset();
        if (auto s = st.bind(1, p.get<std::string>()); !s) return util::err(s.message());
        json others = json::array();
        auto read =
            st.for_each_row<std::string>([&](std::string path) { others.push_back(std::move(path)); });
        if (!read) return util::err(read.message());
        if (!others.empty()) out.push_back(json{{"path", p}, {"others", std::move(others)}});
    }
    return json{{"copies", std::move(out)}};
}

}  // namespace query

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/sqlite.h"
#include "query/cleanup.h"

namespace query {
namespace {

// One user copy of a group: its path, whether it is the group's keeper, and the listed paths
// that move it (itself, and each listed folder above it).
struct Copy {
    std::string path;
    bool keeper = false;
    std::vector<std::string> holders;
};

// The listed paths at or above `path`, nearest first.
std::vector<std::string> holders_of(const std::string& path, const std::unordered_set<std::string>& moved) {
    std::vector<std::string> out;
    if (moved.contains(path)) out.push_back(path);
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        std::string folder = path.substr(0, slash);
        if (moved.contains(folder)) out.push_back(std::move(folder));
    }
    if (path.size() > 1 && path.front() == '/' && moved.contains("/")) out.push_back("/");
    return out;
}

// The copy a removal gives back: one listed itself and under no listed folder (the keeper
// first), so that only that file stays; else the keeper, which stays only with its folder.
const Copy& choose_stays(const std::vector<Copy>& copies) {
    const Copy* alone = nullptr;
    for (const Copy& k : copies)
        if (k.holders.size() == 1 && k.holders.front() == k.path && (!alone || (k.keeper && !alone->keeper)))
            alone = &k;
    if (alone) return *alone;
    auto keeper = std::find_if(copies.begin(), copies.end(), [](const Copy& k) { return k.keeper; });
    return keeper != copies.end() ? *keeper : copies.front();
}

}  // namespace

Outcome op_last_copies(sqlite3* c, const json& request) {
    if (!request.is_object() || !request.contains("paths") || !request["paths"].is_array())
        return util::err("paths required");
    std::unordered_set<std::string> moved;
    for (const json& p : request["paths"]) {
        if (!p.is_string()) continue;
        std::string path = p.get<std::string>();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        moved.insert(std::move(path));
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
            k.holders = holders_of(k.path, moved);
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

}  // namespace query

/*
 * Finds the project folders of the index and takes their files out of the copy groups.
 * Projects::load() passes the path of each project file through project_folder_of(), and the
 * constructor keeps the outermost of the resulting folders. of() answers by climbing from a path
 * through its parents, looking each up in a hash set. drop_project_copies() loads the folders
 * afresh, deletes their members by path range and then prunes the groups those came from.
 */
#include "db/projects.h"

#include <algorithm>
#include <array>

#include "db/paths.h"
#include "db/remove_paths.h"
#include "db/sqlite.h"
#include "kind/kind.h"
#include "util/home.h"

namespace db {
namespace {

// The home's own top folders, which hold what the user puts there rather than one project.
constexpr std::array<std::string_view, 8> HOME_TOPS = {"Desktop",  "Documents", "Downloads", "Music",
                                                       "Pictures", "Videos",    "Public",    "Templates"};

// Whether `folder` is `home` or lies above it.
bool at_or_above(std::string_view folder, std::string_view home) {
    if (folder == home || folder == "/") return true;
    // For the home "/home/u", "/home" passes, while "/ho" fails because the byte after it is "m"
    // and not a slash.
    return home.size() > folder.size() && home.starts_with(folder) && home[folder.size()] == '/';
}

}  // namespace

std::optional<std::string> project_folder_of(std::string_view file, std::string_view home,
                                             const std::vector<std::string>& roots) {
    std::string folder = parent_of(file);
    if (folder.empty() || at_or_above(folder, home)) return std::nullopt;
    if (std::find(roots.begin(), roots.end(), folder) != roots.end()) return std::nullopt;
    // Only folders directly in the home are checked by name: a project file in ~/Music makes no
    // project, one in ~/Music/Song makes ~/Music/Song one.
    if (parent_of(folder) == home) {
        const std::string_view name = std::string_view(folder).substr(folder.rfind('/') + 1);
        if (std::find(HOME_TOPS.begin(), HOME_TOPS.end(), name) != HOME_TOPS.end()) return std::nullopt;
    }
    return folder;
}

const std::string& project_exts_sql() {
    static const std::string list = [] {
        std::string out = "(";
        // The extensions are quoted but not escaped, so none may hold a single quote.
        for (std::string_view e : kind::project_exts())
            out += (out.size() > 1 ? ",'" : "'") + std::string(e) + "'";
        return out + ")";
    }();
    return list;
}

Projects::Projects(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // Sorted, a folder comes before everything below it: one below a kept folder goes.
    for (auto& f : folders) {
        // Asks the set as filled so far. Comparing with the last kept folder would not do: "/a",
        // "/a-b", "/a/b" is the sorted order, and "/a/b" belongs to the first.
        if (of(f)) continue;
        m_set.insert(f);
        m_folders.push_back(std::move(f));
    }
}

util::Result<Projects> Projects::load(sqlite3* c) {
    std::vector<std::string> roots;
    {
        Stmt st(c, "SELECT DISTINCT root FROM scans");
        if (!st.ok()) return util::err(st.error());
        auto read = st.walk([&](const Stmt& r) {
            if (r.type(0) == SQLITE_TEXT) roots.push_back(r.as_text(0));
        });
        if (!read) return util::err(read.message());
    }
    const std::string home = util::home();
    std::vector<std::string> folders;
    // Worded as files_project is made, so that it reads the index and not the table.
    Stmt st(c, "SELECT path FROM files WHERE lower(ext) IN " + project_exts_sql());
    if (!st.ok()) return util::err(st.error());
    auto read = st.walk([&](const Stmt& r) {
        if (r.type(0) != SQLITE_TEXT) return;
        const std::string path = r.as_text(0);
        // The query narrows by extension; the file's name decides. Without a slash, npos + 1 wraps
        // to 0 and the whole text is the name.
        if (!kind::is_project_file(std::string_view(path).substr(path.rfind('/') + 1))) return;
        if (auto folder = project_folder_of(path, home, roots)) folders.push_back(std::move(*folder));
    });
    if (!read) return util::err(read.message());
    return Projects(std::move(folders));
}

std::optional<std::string_view> Projects::of(std::string_view path) const {
    if (m_set.empty()) return std::nullopt;
    for (std::string_view p = path; p.size() > 1;) {
        // The view points into the set's string and not into `path`, so it must not outlive that
        // entry.
        if (auto it = m_set.find(p); it != m_set.end()) return std::string_view(*it);
        const size_t slash = p.rfind('/');
        if (slash == std::string_view::npos || slash == 0) break;
        p = p.substr(0, slash);
    }
    return std::nullopt;
}

util::Status drop_project_copies(sqlite3* c) {
    auto projects = Projects::load(c);
    if (!projects) return projects.status();
    if (projects->folders().empty()) return {};
    std::optional<Tx> own;
    // Autocommit is on only outside a transaction, and SQLite refuses a BEGIN inside one.
    if (sqlite3_get_autocommit(c)) {
        own.emplace(c);
        if (!own->begun()) return own->begun();
    }
    Stmt drop(
        c,
        "DELETE FROM dup_members WHERE file_id IN (SELECT id FROM files WHERE path >= ?1 AND path < ?2) "
        "RETURNING group_id");
    if (!drop.ok()) return drop.status();
    std::vector<int64_t> groups;
    for (const std::string& folder : projects->folders()) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        drop.reset();
        auto [lo, hi] = under_range(folder);
        if (auto s = drop.bind_all({lo, hi}); !s) return s;
        if (auto s = drop.walk([&](const Stmt& r) { groups.push_back(r.as_i64(0)); }); !s) return s;
    }
    // A group comes back once for each member it lost; sorting lets unique() reduce these to one.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (auto s = prune_some_groups(c, groups); !s) return s;
    // Inside a caller's transaction nothing is committed here: that is left to the caller.
    return own ? own->commit() : util::Status();
}

}  // namespace db

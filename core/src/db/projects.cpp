#include "db/projects.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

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
    return home.size() > folder.size() && home.starts_with(folder) && home[folder.size()] == '/';
}

}  // namespace

std::vector<std::string> user_folders(std::string_view home) {
    std::vector<std::string> out;
    for (std::string_view name : HOME_TOPS) out.push_back(std::string(home) + "/" + std::string(name));
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string file =
        (config && config[0] == '/' ? std::string(config) : std::string(home) + "/.config") +
        "/user-dirs.dirs";
    std::ifstream in(file);
    // Lines such as XDG_MUSIC_DIR="$HOME/Musik".
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.find('"'), close = line.rfind('"');
        if (!line.starts_with("XDG_") || open == std::string::npos || close <= open) continue;
        std::string value = line.substr(open + 1, close - open - 1);
        if (value.starts_with("$HOME/")) value.replace(0, 5, home);
        while (value.size() > 1 && value.ends_with('/')) value.pop_back();
        if (value.starts_with('/') && value.size() > 1) out.push_back(std::move(value));
    }
    return out;
}

std::optional<std::string> project_folder_of(std::string_view file, std::string_view home,
                                             const std::vector<std::string>& roots,
                                             const std::vector<std::string>& user) {
    std::string folder = parent_of(file);
    if (folder.empty() || at_or_above(folder, home)) return std::nullopt;
    for (const auto* list : {&roots, &user})
        if (std::find(list->begin(), list->end(), folder) != list->end()) return std::nullopt;
    return folder;
}

const std::string& project_exts_sql() {
    static const std::string list = [] {
        std::string out = "(";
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
    const std::vector<std::string> user = user_folders(home);
    std::vector<std::string> folders;
    // Worded as files_project is made, so that it reads the index and not the table.
    Stmt st(c, "SELECT path FROM files WHERE lower(ext) IN " + project_exts_sql());
    if (!st.ok()) return util::err(st.error());
    auto read = st.walk([&](const Stmt& r) {
        if (r.type(0) != SQLITE_TEXT) return;
        const std::string path = r.as_text(0);
        if (!kind::is_project_file(std::string_view(path).substr(path.rfind('/') + 1))) return;
        if (auto folder = project_folder_of(path, home, roots, user)) folders.push_back(std::move(*folder));
    });
    if (!read) return util::err(read.message());
    return Projects(std::move(folders));
}

std::optional<std::string_view> Projects::of(std::string_view path) const {
    if (m_set.empty()) return std::nullopt;
    for (std::string_view p = path; p.size() > 1;) {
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
        drop.reset();
        auto [lo, hi] = under_range(folder);
        if (auto s = drop.bind_all({lo, hi}); !s) return s;
        if (auto s = drop.walk([&](const Stmt& r) { groups.push_back(r.as_i64(0)); }); !s) return s;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (auto s = prune_some_groups(c, groups); !s) return s;
    return own ? own->commit() : util::Status();
}

}  // namespace db

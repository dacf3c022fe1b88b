// Project folders: the folders creative applications keep as one project (a DAW's session with
// its samples, bounces and backups; a video editor's or a 3D program's project with its media),
// whose project file names the media beside it by relative paths. The index knows them by their
// project files. A project's files are the project's: a copy inside one is never an extra copy
// of a file elsewhere, and nothing takes a file out of a project on its own.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/result.h"

namespace db {

// The project folder a project file at `file` (a normalised path) makes: the folder holding it,
// unless that is "/", the home or a folder above it, one of `roots`, or one of the home's own
// top folders (Desktop, Documents, Downloads, Music, Pictures, Videos, Public, Templates): a
// project file lying there among unrelated files makes no project of them.
std::optional<std::string> project_folder_of(std::string_view file, std::string_view home,
                                             const std::vector<std::string>& roots);

// The SQL list of the project files' extensions, "('als','ardour',…)", as files_project (a
// partial index in FILES_INDEXES) is made with and the reading below asks.
const std::string& project_exts_sql();

// The project folders of the index: the outermost of those its project files make (a project's
// backup folder holding project files of its own is part of it).
class Projects {
  public:
    Projects() = default;
    // Of the given folders, the outermost.
    explicit Projects(std::vector<std::string> folders);
    // Reads them from the files the index holds, for the home $HOME and the scanned roots.
    static util::Result<Projects> load(sqlite3* c);

    // The project folder holding `path`, or that `path` is; nothing when it is in none.
    std::optional<std::string_view> of(std::string_view path) const;
    bool holds(std::string_view path) const { return of(path).has_value(); }
    const std::vector<std::string>& folders() const { return m_folders; }

  private:
    struct Hash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    std::vector<std::string> m_folders;  // sorted
    std::unordered_set<std::string, Hash, std::equal_to<>> m_set;
};

// Takes the files of project folders out of the copy groups (an index grouped before their
// project was known has them there), recounting the groups they leave. Runs inside the caller's
// transaction when there is one, else in one of its own.
util::Status drop_project_copies(sqlite3* c);

}  // namespace db

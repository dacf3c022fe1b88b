// Pure classifiers of paths: package folders, file kinds, rebuildable folders, app ownership
// and the category stored in files.cat. They keep no state, never fail, and read only
// their arguments, $HOME and the XDG base folders, so any thread may call them at any time.
//
// Every text they return is a string literal: callers may keep the views for ever.
// Prefix and substring tests are case-sensitive bytes; extensions are compared after folding
// ASCII A-Z to lower case (no other byte is folded).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kind {

// True when a folder with this name (its last path component) is a package shown as one item:
// its text after the last "." is one of the package extensions. ".app" counts; "x." does not.
bool is_package_dir(std::string_view name);

// The kind of a file from its extension without the dot ("" when the name has none). With
// `is_package` the folder's kind: "app", "library" (photo, music and TV libraries) or "package".
// A file's kind is "app" only for a self-contained program (an AppImage), never its installer.
// Returns one of "image", "video", "audio", "document", "archive", "code", "binary", "database",
// "disk-image", "installer", "log", "app", "library", "package", "other".
std::string_view kind_of(std::string_view ext, bool is_package);

// True when a file with this name is the project file of a creative application that names
// the media beside it by relative paths (a DAW's session, a video editor's or a 3D program's
// project): the folder holding it, with everything below, is that project's.
bool is_project_file(std::string_view name);

// The extensions of project files, folded, sorted: what is_project_file tells.
const std::vector<std::string_view>& project_exts();

// The first path component, from the left (the file's own name included), that names a folder
// tools rebuild on demand (node_modules, build, target, ...); else ".cargo/registry" when the
// path runs through one; else nothing.
std::optional<std::string_view> regenerable_dir(std::string_view path);

// Why a file belongs to an app or a tool rather than to the user, or nothing when it is the
// user's: "System or app install", "App data (~/Library)", "Tool data (hidden folder)",
// "App install", "Package or build files", "Library or compiled code" or "Executable".
// `ext` as for kind_of; `exec` is the file's executable flag.
std::optional<std::string_view> app_owned(std::string_view path, std::string_view ext, bool exec);

// Where a file belongs on the overview's bar. The integers are the codes stored in files.cat:
// never renumber them.
enum class Category : int {
    Media = 0,
    Developer = 1,
    Apps = 2,
    AppData = 3,
    Documents = 4,
    Downloads = 5,
    Other = 6
};

// The user's XDG data, config and cache folders, which count as application data beside
// ~/Library: each $XDG_*_HOME when it is absolute (a value of "/" is passed over), else its
// default below `home` (~/.local/share, ~/.config, ~/.cache); no trailing "/".
std::vector<std::string> xdg_app_data_folders(std::string_view home);

// The category of a file; `kind` is kind_of for the same file.
Category category(std::string_view path, std::string_view kind);

}  // namespace kind

// Where a file belongs: its category code and whether an app or a tool owns it. Both read
// $HOME on every call; the XDG data, config and cache folders count as the user's
// application data beside ~/Library, ahead of the rules about hidden entries in the home folder.
#include <cstdlib>
#include <string>
#include <vector>

#include "kind/kind.h"
#include "util/home.h"

namespace {

constexpr std::string_view SYSTEM_INSTALL = "System or app install", APP_DATA = "App data (~/Library)",
                           TOOL_DATA = "Tool data (hidden folder)", APP_INSTALL = "App install",
                           PACKAGE_FILES = "Package or build files", COMPILED = "Library or compiled code",
                           EXECUTABLE = "Executable";

// Each prefix keeps its trailing "/", so the bare folder itself does not match.
constexpr std::string_view SYSTEM_PREFIXES[] = {"/Applications/", "/System/", "/Library/", "/opt/", "/usr/",
                                                "/private/",      "/bin/",    "/sbin/",    "/etc/", "/var/",
                                                "/boot/",         "/lib/",    "/lib64/",   "/srv/", "/snap/"};

constexpr std::string_view PACKAGE_MARKS[] = {"/site-packages/", "/.git/", "/vendor/",
                                              "/go/pkg/",        ".app/",  ".framework/"};

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// True when `path` lies strictly below the folder named by base followed by sub.
bool below(std::string_view path, std::string_view base, std::string_view sub) {
    const size_t n = base.size() + sub.size();
    return path.size() > n + 1 && path.starts_with(base) && path.substr(base.size()).starts_with(sub) &&
           path[n] == '/';
}

// True when `path` lies below the user's XDG data, config or cache folder: the $XDG_*_HOME value
// when it is absolute, else the default under home. A value of "/" is passed over too, since it
// would make every file on the disk application data.
struct XdgBase {
    const char* var;
    std::string_view fallback;  // below the home folder
};
constexpr XdgBase XDG_BASES[] = {
    {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CONFIG_HOME", "/.config"}, {"XDG_CACHE_HOME", "/.cache"}};

// The value of the base's variable when it is absolute and not "/", without trailing slashes;
// empty when the default stands.
std::string_view xdg_custom(const XdgBase& b) {
    const char* v = std::getenv(b.var);
    return v && v[0] == '/' ? trim_slashes(v) : std::string_view();
}

bool in_xdg_app_data(std::string_view path, std::string_view home) {
    const std::string_view h = trim_slashes(home);
    for (const XdgBase& b : XDG_BASES) {
        const std::string_view custom = xdg_custom(b);
        if (custom.empty() ? below(path, h, b.fallback) : below(path, custom, "")) return true;
    }
    return false;
}

bool is_media_or_document(std::string_view k) {
    return k == "image" || k == "video" || k == "audio" || k == "archive" || k == "document" ||
           k == "installer";
}

}  // namespace

namespace kind {

std::optional<std::string_view> app_owned(std::string_view path, std::string_view ext, bool exec) {
    for (std::string_view p : SYSTEM_PREFIXES)
        if (path.starts_with(p)) return SYSTEM_INSTALL;

    const std::string home = util::home();
    // Below home + "/" with something after it; rest is what follows that "/".
    const bool in_home = below(path, home, "");
    const std::string_view rest = in_home ? path.substr(home.size() + 1) : std::string_view();
    if (rest.starts_with("Library/") || in_xdg_app_data(path, home)) return APP_DATA;
    if (rest.starts_with(".")) return TOOL_DATA;
    if (rest.starts_with("Applications/")) return APP_INSTALL;

    if (regenerable_dir(path)) return PACKAGE_FILES;
    for (std::string_view m : PACKAGE_MARKS)
        if (path.find(m) != std::string_view::npos) return PACKAGE_FILES;

    const std::string_view k = kind_of(ext, false);
    if (k == "binary") return COMPILED;
    // The execute bit alone does not make a picture or a document part of a program.
    if (exec && !is_media_or_document(k)) return EXECUTABLE;
    return std::nullopt;
}

std::vector<std::string> xdg_app_data_folders(std::string_view home) {
    std::vector<std::string> out;
    for (const XdgBase& b : XDG_BASES) {
        const std::string_view custom = xdg_custom(b);
        out.push_back(custom.empty() ? std::string(trim_slashes(home)) + std::string(b.fallback)
                                     : std::string(custom));
    }
    return out;
}

Category category(std::string_view path, std::string_view kind) {
    if (kind == "image" || kind == "video" || kind == "audio" || kind == "library") return Category::Media;

    const std::string h = util::home();
    // Under home: longer than home and starting with it; rest then begins with "/" for
    // entries inside the home folder, and is empty when the path is not under home.
    const std::string_view rest =
        path.size() > h.size() && path.starts_with(h) ? path.substr(h.size()) : std::string_view();
    if (rest.starts_with("/Library/Developer/")) return Category::Developer;

    // Looked up at most once, and only for the paths a hidden-entry or app-data rule could take.
    int xdg = -1;
    auto in_xdg = [&] {
        if (xdg < 0) xdg = in_xdg_app_data(path, h) ? 1 : 0;
        return xdg == 1;
    };
    if (rest.starts_with("/.") && !in_xdg()) return Category::Developer;
    if (kind == "app") return Category::Apps;
    if (kind == "binary" || kind == "code") return Category::Developer;
    if (path.starts_with("/Applications/") || rest.starts_with("/Applications/")) return Category::Apps;
    if (rest.starts_with("/Library/") || in_xdg()) return Category::AppData;
    if (kind == "document") return Category::Documents;
    if (rest.starts_with("/Downloads/")) return Category::Downloads;
    return Category::Other;
}

}  // namespace kind

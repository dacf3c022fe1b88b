// Package folders, file kinds and rebuildable folders. kind_of and is_package_dir run once per
// file or folder on the walker's tasks: the extension is folded into a stack buffer and looked
// up in a sorted table, with no allocation.
#include "kind/kind.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kind {
namespace {

// Longer than every extension that any table knows.
constexpr size_t MAX_EXT = 16;

// Folds ASCII A-Z of `ext` into `buf`; false when `ext` is longer than MAX_EXT (so unknown).
bool fold(std::string_view ext, char (&buf)[MAX_EXT]) {
    // This check keeps the loop inside buf, so it comes first. Exactly 16 bytes still fit; nothing
    // terminates the text in buf, so callers pair it with ext.size().
    if (ext.size() > MAX_EXT) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        // "JPG" becomes "jpg"; the bytes of a UTF-8 letter pass unchanged, and the length stays
        // the same.
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return true;
}

// category and app_owned compare some of these texts by spelling, "binary" and "image" among them,
// so a text changed here has to change there too.
constexpr std::string_view IMAGE = "image", VIDEO = "video", AUDIO = "audio", DOCUMENT = "document",
                           ARCHIVE = "archive", CODE = "code", BINARY = "binary", DATABASE = "database",
                           DISK_IMAGE = "disk-image", INSTALLER = "installer", LOG = "log", APP = "app",
                           LIBRARY = "library", PACKAGE = "package", OTHER = "other";

struct KindOf {
    std::string_view ext;  // folded, without the dot
    std::string_view kind;
};

// The kind of every extension a plain file may have, sorted by extension for a binary search.
// clang-format off
constexpr KindOf FILE_KINDS[] = {
    {"3fr", IMAGE}, {"3g2", VIDEO}, {"3gp", VIDEO}, {"7z", ARCHIVE}, {"a", BINARY}, {"aac", AUDIO},
    {"aif", AUDIO}, {"aifc", AUDIO}, {"aiff", AUDIO},
    {"apk", INSTALLER}, {"apng", IMAGE}, {"appimage", APP}, {"arw", IMAGE},
    {"asf", VIDEO}, {"avi", VIDEO}, {"avif", IMAGE}, {"bmp", IMAGE}, {"bz2", ARCHIVE}, {"c", CODE},
    {"caf", AUDIO}, {"cap", IMAGE}, {"class", BINARY}, {"cpp", CODE}, {"cr2", IMAGE}, {"cr3", IMAGE},
    {"crash", LOG}, {"crw", IMAGE}, {"css", CODE}, {"csv", DOCUMENT}, {"db", DATABASE}, {"dcr", IMAGE},
    {"deb", INSTALLER}, {"divx", VIDEO}, {"dmg", INSTALLER},
    {"dng", IMAGE}, {"doc", DOCUMENT}, {"docx", DOCUMENT}, {"dv", VIDEO},
    {"dylib", BINARY}, {"epub", DOCUMENT}, {"erf", IMAGE}, {"exe", INSTALLER}, {"exr", IMAGE}, {"f4v", VIDEO},
    {"fff", IMAGE}, {"flac", AUDIO}, {"flatpak", INSTALLER}, {"flatpakref", INSTALLER},
    {"flv", VIDEO}, {"gif", IMAGE}, {"go", CODE}, {"gpr", IMAGE},
    {"gz", ARCHIVE}, {"h", CODE}, {"hdr", IMAGE}, {"heic", IMAGE}, {"heics", IMAGE}, {"heif", IMAGE},
    {"html", CODE}, {"icns", IMAGE}, {"ico", IMAGE}, {"iiq", IMAGE}, {"img", DISK_IMAGE}, {"ipa", INSTALLER},
    {"ips", LOG}, {"iso", INSTALLER}, {"j2k", IMAGE}, {"jar", BINARY}, {"java", CODE}, {"jp2", IMAGE},
    {"jpeg", IMAGE}, {"jpf", IMAGE}, {"jpg", IMAGE}, {"js", CODE}, {"json", CODE}, {"jsx", CODE},
    {"jxl", IMAGE}, {"kdc", IMAGE}, {"key", DOCUMENT}, {"kt", CODE}, {"log", LOG}, {"m", CODE}, {"m2ts", VIDEO},
    {"m4a", AUDIO}, {"m4v", VIDEO}, {"md", DOCUMENT}, {"mef", IMAGE}, {"mkv", VIDEO}, {"mod", VIDEO},
    {"mos", IMAGE}, {"mov", VIDEO}, {"mp3", AUDIO}, {"mp4", VIDEO}, {"mpe", VIDEO}, {"mpeg", VIDEO},
    {"mpg", VIDEO}, {"mpkg", INSTALLER}, {"mrw", IMAGE}, {"msi", INSTALLER}, {"mts", VIDEO}, {"mxf", VIDEO},
    {"nef", IMAGE}, {"nrw", IMAGE}, {"numbers", DOCUMENT}, {"o", BINARY}, {"odt", DOCUMENT}, {"oga", AUDIO},
    {"ogg", AUDIO}, {"ogv", VIDEO}, {"opus", AUDIO}, {"orf", IMAGE}, {"pages", DOCUMENT}, {"pdf", DOCUMENT},
    {"pef", IMAGE}, {"php", CODE}, {"pkg", INSTALLER}, {"png", IMAGE}, {"ppt", DOCUMENT}, {"pptx", DOCUMENT},
    {"psb", IMAGE}, {"psd", IMAGE}, {"py", CODE}, {"pyc", BINARY}, {"qcow2", DISK_IMAGE}, {"qt", VIDEO},
    {"raf", IMAGE}, {"rar", ARCHIVE}, {"raw", IMAGE}, {"rb", CODE}, {"realm", DATABASE}, {"rlib", BINARY},
    {"rpm", INSTALLER}, {"rs", CODE}, {"rtf", DOCUMENT}, {"run", INSTALLER},
    {"rw2", IMAGE}, {"rwl", IMAGE}, {"rwz", IMAGE}, {"sh", CODE},
    {"snap", INSTALLER}, {"so", BINARY},
    {"sparsebundle", DISK_IMAGE}, {"sparseimage", DISK_IMAGE}, {"sqlite", DATABASE},
    {"sqlite3", DATABASE}, {"sr2", IMAGE}, {"srf", IMAGE}, {"srw", IMAGE}, {"svg", IMAGE}, {"swift", CODE},
    {"tar", ARCHIVE}, {"tga", IMAGE}, {"tgz", ARCHIVE}, {"tif", IMAGE}, {"tiff", IMAGE}, {"toml", CODE},
    {"trace", LOG}, {"ts", CODE}, {"tsx", CODE}, {"txt", DOCUMENT}, {"vdi", DISK_IMAGE}, {"vmdk", DISK_IMAGE},
    {"vob", VIDEO}, {"wasm", BINARY}, {"wav", AUDIO}, {"wave", AUDIO}, {"webm", VIDEO}, {"webp", IMAGE},
    {"wma", AUDIO}, {"wmv", VIDEO}, {"x3f", IMAGE}, {"xip", INSTALLER}, {"xls", DOCUMENT}, {"xlsx", DOCUMENT},
    {"xz", ARCHIVE}, {"yaml", CODE}, {"yml", CODE}, {"zip", ARCHIVE}, {"zst", ARCHIVE},
};
// clang-format on

template <class T, size_t N, class Key>
constexpr bool sorted_by(const T (&table)[N], Key key) {
    // The strict < refuses equal neighbours as well as a wrong order, so a duplicate key fails
    // too. Keys compare as bytes, digits before letters: "3fr", "7z", "a".
    for (size_t i = 1; i < N; ++i)
        if (!(key(table[i - 1]) < key(table[i]))) return false;
    return true;
}
// Checked while compiling, because file_kind's binary search could silently miss an entry that
// stands out of order. A new extension goes in at its sorted place and in lower case, since it is
// compared with folded text.
static_assert(sorted_by(FILE_KINDS, [](const KindOf& k) { return k.ext; }), "FILE_KINDS: sorted, each once");

// The kind of a plain file from its folded extension.
std::string_view file_kind(std::string_view e) {
    const auto* end = std::end(FILE_KINDS);
    // lower_bound finds the first entry not below e, which need not be e: "jpq" lands on "js", and
    // the equality test turns that into OTHER. An e past the last entry, such as "zzz", gives end,
    // which must be ruled out before it is read.
    const auto* it = std::lower_bound(std::begin(FILE_KINDS), end, e,
                                      [](const KindOf& k, std::string_view x) { return k.ext < x; });
    return it != end && it->ext == e ? it->kind : OTHER;
}

// The extensions of package folders, sorted.
constexpr std::string_view PACKAGE_EXTS[] = {
    "app",           "appex",     "band",          "bundle",      "dsym",   "fcpbundle", "framework",
    "imovielibrary", "kext",      "key",           "logicx",      "lpdf",   "mlmodelc",  "musiclibrary",
    "numbers",       "pages",     "photoslibrary", "playground",  "plugin", "rtfd",      "sparsebundle",
    "tvlibrary",     "xcarchive", "xcodeproj",     "xcworkspace",
};
// package_ext's binary search relies on this order. "key", "numbers", "pages" and "sparsebundle"
// stand in FILE_KINDS too; kind_of tells file from folder by its is_package flag.
static_assert(sorted_by(PACKAGE_EXTS, [](std::string_view e) { return e; }),
              "PACKAGE_EXTS: sorted, each once");

// Whether a folded extension names a package folder.
bool package_ext(std::string_view e) {
    return std::binary_search(std::begin(PACKAGE_EXTS), std::end(PACKAGE_EXTS), e);
}

// The extensions of project files, sorted.
constexpr std::string_view PROJECT_EXTS[] = {
    "als", "ardour", "blend", "bwproject", "cpr", "flp", "kdenlive", "osp", "prproj", "rpp", "song", "veg",
};
// Both the search in is_project_file and the sorted list that project_exts hands out rest on this
// order.
static_assert(sorted_by(PROJECT_EXTS, [](std::string_view e) { return e; }),
              "PROJECT_EXTS: sorted, each once");

// Folder names tools rebuild on demand, in the order they are tried.
constexpr std::array<std::string_view, 15> REGENERABLE = {
    "node_modules", "DerivedData", ".gradle", "Pods", "__pycache__", ".venv", "venv",  ".next",
    ".turbo",       ".cache",      "Caches",  ".npm", "build",       "dist",  "target"};

}  // namespace

bool is_package_dir(std::string_view name) {
    const size_t dot = name.rfind('.');
    // Only the text after the last dot counts, so "Foo.app.bak" is tested as "bak" and fails.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    char buf[MAX_EXT];
    std::string_view ext = name.substr(dot + 1);
    if (!fold(ext, buf)) return false;
    return package_ext(std::string_view(buf, ext.size()));
}

bool is_project_file(std::string_view name) {
    const size_t dot = name.rfind('.');
    // Unlike in is_package_dir, a dot at position 0 marks a hidden name, not an extension:
    // ".blend" is refused, while "a.blend" has its dot at 1 and goes on to the lookup.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    char buf[MAX_EXT];
    std::string_view ext = name.substr(dot + 1);
    if (!fold(ext, buf)) return false;
    return std::binary_search(std::begin(PROJECT_EXTS), std::end(PROJECT_EXTS),
                              std::string_view(buf, ext.size()));
}

const std::vector<std::string_view>& project_exts() {
    // Built once, on the first call, even when several threads arrive together; it stays until the
    // program ends, so callers may hold the reference.
    static const std::vector<std::string_view> list(std::begin(PROJECT_EXTS), std::end(PROJECT_EXTS));
    return list;
}

std::string_view kind_of(std::string_view ext, bool is_package) {
    char buf[MAX_EXT];
    // Too long for any table: an unknown extension.
    if (ext.empty() || !fold(ext, buf)) return is_package ? PACKAGE : OTHER;
    // e looks into buf, which dies with this call, so the returns below hand out the constants and
    // never e.
    const std::string_view e(buf, ext.size());
    // The flag decides before the extension does: "key" is a document as a file but a package as a
    // folder, and a plain file with the extension "app" is OTHER, as FILE_KINDS has no such entry.
    if (!is_package) return file_kind(e);
    if (e == "app") return APP;
    if (e == "tvlibrary" || e == "musiclibrary" || e == "photoslibrary") return LIBRARY;
    // The extension is not checked against PACKAGE_EXTS: the caller has said that this is a
    // package, so an unknown extension ends here too.
    return PACKAGE;
}

std::optional<std::string_view> regenerable_dir(std::string_view path) {
    size_t start = 0;
    // With <=, a path ending in "/" gets one last, empty part. After the last part end is
    // path.size(), so start becomes size + 1 and the loop stops before substr could throw.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            // Whole parts are compared, so "builds" does not match. The leftmost part wins
            // whatever its place in REGENERABLE: "/p/target/node_modules/x" gives "target".
            for (std::string_view name : REGENERABLE)
                if (part == name) return name;
        }
        start = end + 1;
    }
    // This name spans two parts, so the loop cannot find it. Both outer slashes are required, so a
    // path that ends at the registry folder itself does not match.
    if (path.find("/.cargo/registry/") != std::string_view::npos) return ".cargo/registry";
    return std::nullopt;
}

}  // namespace kind

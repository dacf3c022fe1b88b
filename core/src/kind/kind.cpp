// Package folders, file kinds and rebuildable folders. kind_of and is_package_dir run once per
// file or folder on the walker's tasks: the extension is folded into a stack buffer, then a
// switch on its length and one on its bytes packed into a word decide, with no allocation.
#include "kind/kind.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kind {
namespace {

// Longer than every extension that any table knows.
constexpr size_t MAX_EXT = 16;

// Folds ASCII A-Z of `ext` into `buf`; false when `ext` is longer than MAX_EXT (so unknown).
bool fold(std::string_view ext, char (&buf)[MAX_EXT]) {
    if (ext.size() > MAX_EXT) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return true;
}

// The first eight bytes packed into one integer, so that a switch can compare whole short
// extensions at once. Callers switch on the length first: texts of different lengths may
// pack alike when one holds NUL bytes.
constexpr uint64_t word(std::string_view s) {
    uint64_t w = 0;
    for (size_t i = 0; i < s.size() && i < 8; ++i) w |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return w;
}

constexpr std::string_view IMAGE = "image", VIDEO = "video", AUDIO = "audio", DOCUMENT = "document",
                           ARCHIVE = "archive", CODE = "code", BINARY = "binary", DATABASE = "database",
                           DISK_IMAGE = "disk-image", INSTALLER = "installer", LOG = "log", APP = "app",
                           LIBRARY = "library", PACKAGE = "package", OTHER = "other";

// The kind of a plain file from its folded extension. Laid out by hand as a table.
// clang-format off
std::string_view file_kind(std::string_view e) {
    const uint64_t w = word(e);
    switch (e.size()) {
    case 1:
        switch (w) {
        case word("c"): case word("h"): case word("m"): return CODE;
        case word("a"): case word("o"): return BINARY;
        }
        break;
    case 2:
        switch (w) {
        case word("dv"): case word("qt"): return VIDEO;
        case word("md"): return DOCUMENT;
        case word("7z"): case word("gz"): case word("xz"): return ARCHIVE;
        case word("go"): case word("js"): case word("kt"): case word("py"): case word("rb"):
        case word("rs"): case word("sh"): case word("ts"): return CODE;
        case word("so"): return BINARY;
        case word("db"): return DATABASE;
        }
        break;
    case 3:
        switch (w) {
        case word("3fr"): case word("arw"): case word("bmp"): case word("cap"): case word("cr2"):
        case word("cr3"): case word("crw"): case word("dcr"): case word("dng"): case word("erf"):
        case word("exr"): case word("fff"): case word("gif"): case word("gpr"): case word("hdr"):
        case word("ico"): case word("iiq"): case word("j2k"): case word("jp2"): case word("jpf"):
        case word("jpg"): case word("jxl"): case word("kdc"): case word("mef"): case word("mos"):
        case word("mrw"): case word("nef"): case word("nrw"): case word("orf"): case word("pef"):
        case word("png"): case word("psb"): case word("psd"): case word("raf"): case word("raw"):
        case word("rw2"): case word("rwl"): case word("rwz"): case word("sr2"): case word("srf"):
        case word("srw"): case word("svg"): case word("tga"): case word("tif"): case word("x3f"):
            return IMAGE;
        case word("3g2"): case word("3gp"): case word("asf"): case word("avi"): case word("f4v"):
        case word("flv"): case word("m4v"): case word("mkv"): case word("mod"): case word("mov"):
        case word("mp4"): case word("mpe"): case word("mpg"): case word("mts"): case word("mxf"):
        case word("ogv"): case word("vob"): case word("wmv"):
            return VIDEO;
        case word("aac"): case word("aif"): case word("caf"): case word("m4a"): case word("mp3"):
        case word("oga"): case word("ogg"): case word("wav"): case word("wma"):
            return AUDIO;
        case word("csv"): case word("doc"): case word("key"): case word("odt"): case word("pdf"):
        case word("ppt"): case word("rtf"): case word("txt"): case word("xls"):
            return DOCUMENT;
        case word("bz2"): case word("rar"): case word("tar"): case word("tgz"): case word("zip"):
        case word("zst"):
            return ARCHIVE;
        case word("cpp"): case word("css"): case word("jsx"): case word("php"): case word("tsx"):
        case word("yml"):
            return CODE;
        case word("jar"): case word("pyc"): return BINARY;
        case word("img"): case word("vdi"): return DISK_IMAGE;
        case word("apk"): case word("dmg"): case word("exe"): case word("ipa"): case word("iso"):
        case word("msi"): case word("pkg"): case word("xip"):
            return INSTALLER;
        case word("ips"): case word("log"): return LOG;
        }
        break;
    case 4:
        switch (w) {
        case word("apng"): case word("avif"): case word("heic"): case word("heif"): case word("icns"):
        case word("jpeg"): case word("tiff"): case word("webp"):
            return IMAGE;
        case word("divx"): case word("m2ts"): case word("mpeg"): case word("webm"): return VIDEO;
        case word("aifc"): case word("aiff"): case word("flac"): case word("opus"): case word("wave"):
            return AUDIO;
        case word("docx"): case word("epub"): case word("pptx"): case word("xlsx"): return DOCUMENT;
        case word("html"): case word("java"): case word("json"): case word("toml"): case word("yaml"):
            return CODE;
        case word("rlib"): case word("wasm"): return BINARY;
        case word("vmdk"): return DISK_IMAGE;
        case word("mpkg"): return INSTALLER;
        }
        break;
    case 5:
        switch (w) {
        case word("heics"): return IMAGE;
        case word("pages"): return DOCUMENT;
        case word("swift"): return CODE;
        case word("class"): case word("dylib"): return BINARY;
        case word("realm"): return DATABASE;
        case word("qcow2"): return DISK_IMAGE;
        case word("crash"): case word("trace"): return LOG;
        }
        break;
    case 6:
        if (w == word("sqlite")) return DATABASE;
        break;
    case 7:
        if (w == word("numbers")) return DOCUMENT;
        if (w == word("sqlite3")) return DATABASE;
        break;
    case 11:
        if (e == "sparseimage") return DISK_IMAGE;
        break;
    case 12:
        if (e == "sparsebundle") return DISK_IMAGE;
        break;
    }
    return OTHER;
}
// clang-format on

// Whether a folded extension names a package folder.
bool package_ext(std::string_view e) {
    const uint64_t w = word(e);
    switch (e.size()) {
        case 3:
            return w == word("app") || w == word("key");
        case 4:
            return w == word("rtfd") || w == word("kext") || w == word("lpdf") || w == word("band") ||
                   w == word("dsym");
        case 5:
            return w == word("pages") || w == word("appex");
        case 6:
            return w == word("bundle") || w == word("plugin") || w == word("logicx");
        case 7:
            return w == word("numbers");
        case 8:
            return w == word("mlmodelc");
        case 9:
            return e == "framework" || e == "tvlibrary" || e == "xcarchive" || e == "fcpbundle" ||
                   e == "xcodeproj";
        case 10:
            return e == "playground";
        case 11:
            return e == "xcworkspace";
        case 12:
            return e == "musiclibrary" || e == "sparsebundle";
        case 13:
            return e == "photoslibrary" || e == "imovielibrary";
    }
    return false;
}

// Folder names tools rebuild on demand, in the order they are tried.
constexpr std::array<std::string_view, 15> REGENERABLE = {
    "node_modules", "DerivedData", ".gradle", "Pods", "__pycache__", ".venv", "venv",  ".next",
    ".turbo",       ".cache",      "Caches",  ".npm", "build",       "dist",  "target"};

}  // namespace

bool is_package_dir(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    char buf[MAX_EXT];
    std::string_view ext = name.substr(dot + 1);
    if (!fold(ext, buf)) return false;
    return package_ext(std::string_view(buf, ext.size()));
}

std::string_view kind_of(std::string_view ext, bool is_package) {
    char buf[MAX_EXT];
    // Too long for any table: an unknown extension.
    if (ext.empty() || !fold(ext, buf)) return is_package ? PACKAGE : OTHER;
    const std::string_view e(buf, ext.size());
    if (!is_package) return file_kind(e);
    if (e == "app") return APP;
    if (e == "tvlibrary" || e == "musiclibrary" || e == "photoslibrary") return LIBRARY;
    return PACKAGE;
}

std::optional<std::string_view> regenerable_dir(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            for (std::string_view name : REGENERABLE)
                if (part == name) return name;
        }
        start = end + 1;
    }
    if (path.find("/.cargo/registry/") != std::string_view::npos) return ".cargo/registry";
    return std::nullopt;
}

}  // namespace kind

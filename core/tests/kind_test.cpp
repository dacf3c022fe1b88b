// File kinds, package folders, rebuildable folders, app ownership and categories.
#include "kind/kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The category as the integer stored in files.cat.
int code(std::string_view path, std::string_view k) {
    // The cast turns the category into a plain number, so the tables below pin the stored values
    // themselves: renumbering a category makes these tests fail.
    return static_cast<int>(kind::category(path, k));
}

using std::nullopt;
using std::optional;
using std::string;
using std::string_view;

// Splits on runs of whitespace. The word tables are adjacent string literals that the compiler
// joins, so each piece but the last needs a trailing space; without it "iiq" and "j2k" would fuse
// into "iiqj2k" and the count would drop by one.
std::vector<string> words(const string& s) {
    std::istringstream in(s);
    std::vector<string> out;
    for (string w; in >> w;) out.push_back(w);
    return out;
}

// Works on its own copy and ignores the locale. Digits and non-ASCII bytes pass through unchanged,
// so "mp4" becomes "MP4" and "7z" becomes "7Z".
string upper(string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The extension table, written out independently of the code.
struct KindList {
    // The name kind_of must return for these extensions on a plain file, that is with is_package
    // false.
    const char* kind;
    // Number of words in exts, kept by hand. It has to change together with the list, so that a
    // lost, doubled or fused word stops the test instead of quietly narrowing what it covers.
    size_t count;
    const char* exts;
};
// "key", "pages", "numbers" and "sparsebundle" stand here and in PACKAGE_EXTS as well. This table
// holds the answer for the plain file; the folder of the same name is covered in EdgeCases.
const KindList KIND_TABLE[] = {
    {"image", 54,
     "3fr apng arw avif bmp cap cr2 cr3 crw dcr dng erf exr fff gif gpr hdr heic heics heif icns ico iiq "
     "j2k jp2 jpeg jpf jpg jxl kdc mef mos mrw nef nrw orf pef png psb psd raf raw rw2 rwl rwz sr2 srf srw "
     "svg tga tif tiff webp x3f"},
    {"video", 24,
     "3g2 3gp asf avi divx dv f4v flv m2ts m4v mkv mod mov mp4 mpe mpeg mpg mts mxf ogv qt vob webm wmv"},
    {"audio", 14, "aac aif aifc aiff caf flac m4a mp3 oga ogg opus wav wave wma"},
    {"document", 16, "csv doc docx epub key md numbers odt pages pdf ppt pptx rtf txt xls xlsx"},
    {"archive", 9, "7z bz2 gz rar tar tgz xz zip zst"},
    {"code", 23, "c cpp css go h html java js json jsx kt m php py rb rs sh swift toml ts tsx yaml yml"},
    {"binary", 9, "a class dylib jar o pyc rlib so wasm"},
    {"database", 4, "db realm sqlite sqlite3"},
    {"disk-image", 6, "img qcow2 sparsebundle sparseimage vdi vmdk"},
    {"installer", 15, "apk deb dmg exe flatpak flatpakref ipa iso mpkg msi pkg rpm run snap xip"},
    // A program in one file, like an .app folder: not its installer.
    {"app", 1, "appimage"},
    {"log", 4, "crash ips log trace"},
};

// Being listed here makes a folder a package, but does not settle its kind: kind_of gives "app"
// for app, "library" for photoslibrary, musiclibrary and tvlibrary, and "package" for
// imovielibrary and bundle.
const char* PACKAGE_EXTS =
    "app key rtfd kext lpdf band dsym pages appex bundle plugin logicx numbers mlmodelc framework tvlibrary "
    "xcarchive fcpbundle xcodeproj playground xcworkspace musiclibrary sparsebundle photoslibrary "
    "imovielibrary";

TEST(KindOf, EveryTableExtensionMapsToItsKindInAnyAsciiCase) {
    for (const KindList& k : KIND_TABLE) {
        const auto exts = words(k.exts);
        // A wrong count ends the whole test at once, so the kinds after it in the table go
        // unchecked until the count and the list agree.
        ASSERT_EQ(exts.size(), k.count) << k.kind;
        for (const string& e : exts) {
            EXPECT_EQ(kind::kind_of(e, false), k.kind) << e;
            // Covers the word in full capitals; mixed forms such as "JpEg" are left to EdgeCases.
            EXPECT_EQ(kind::kind_of(upper(e), false), k.kind) << upper(e);
        }
    }
}

// The folder flag is weighed before the extension table. With it set, an unlisted, empty or even
// plain-file extension still gives "package", so "jpg" is "image" as a file and "package" as a
// folder; without it, an unlisted extension gives "other".
TEST(KindOf, EdgeCases) {
    struct Case {
        // A std::string, not a char pointer, because two rows hold NUL bytes that count: "jpg"
        // plus one NUL has length 4 and must not match the three-letter "jpg".
        string ext;
        bool is_package;
        string_view want;
    };
    // Each extension comes without its dot and is matched whole. "gz" is an archive, but "tar.gz"
    // is not cut at its inner dot and gives "other"; getting the last part out of a file name is
    // the caller's job.
    const Case cases[] = {
        {"JPG", false, "image"},
        {"JpEg", false, "image"},
        {"PDF", false, "document"},
        // Only ASCII letters fold: a non-ASCII capital or a full-width letter stays as it is.
        {"J\xC3\x89PG", false, "other"},
        {"\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7", false, "other"},
        {"", false, "other"},
        {"", true, "package"},
        {"gz", false, "archive"},
        {"tar.gz", false, "other"},
        // Near misses of listed words and common extensions the table does not have.
        {"cc", false, "other"},
        {"hpp", false, "other"},
        {"htm", false, "other"},
        {"jpgx", false, "other"},
        {"sqlite4", false, "other"},
        {"sparsebundles", false, "other"},
        {string("jpg\0", 4), false, "other"},
        {string("c\0\0", 3), false, "other"},
        {"averyveryverylongextension", false, "other"},
        {"averyveryverylongextension", true, "package"},
        // Package folders.
        {"app", true, "app"},
        {"APP", true, "app"},
        {"photoslibrary", true, "library"},
        {"PhotosLibrary", true, "library"},
        {"musiclibrary", true, "library"},
        {"tvlibrary", true, "library"},
        {"imovielibrary", true, "package"},
        {"bundle", true, "package"},
        {"unknownext", true, "package"},
        // The same extension as a folder and as a plain file.
        {"key", true, "package"},
        {"key", false, "document"},
        {"pages", true, "package"},
        {"pages", false, "document"},
        {"numbers", true, "package"},
        {"numbers", false, "document"},
        {"sparsebundle", true, "package"},
        {"sparsebundle", false, "disk-image"},
        {"jpg", true, "package"},
        {"app", false, "other"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kind::kind_of(c.ext, c.is_package), c.want) << c.ext << " " << c.is_package;
}

TEST(IsPackageDir, EveryPackageExtensionInAnyAsciiCase) {
    const auto exts = words(PACKAGE_EXTS);
    ASSERT_EQ(exts.size(), 25u);
    for (const string& e : exts) {
        // The stem must not matter, so one form has a space in it and the other is a single
        // letter.
        EXPECT_TRUE(kind::is_package_dir("Some Name." + e)) << e;
        EXPECT_TRUE(kind::is_package_dir("x." + upper(e))) << e;
    }
}

// The text after the last dot decides, and it must be a whole listed word: "Foo.app.zip" is judged
// by "zip" and "Foo.app." by an empty extension, so both fail. An empty stem is fine (".app"), but
// a name with no dot is not ("app").
TEST(IsPackageDir, EdgeCases) {
    struct Case {
        // Keeps an explicit length, so that the row of 8 bytes really ends in a NUL after
        // "Foo.app" and tests that the NUL is not dropped.
        string name;
        bool want;
    };
    const Case cases[] = {
        {".app", true},
        {"Foo.app", true},
        {"Keynote Talk.Key", true},
        {"my.project.xcodeproj", true},
        {"Foo.app.", false},
        {"Foo.", false},
        {"app", false},
        {"", false},
        {".", false},
        {"Foo.app.zip", false},
        {"Foo.appx", false},
        {"Foo.ap", false},
        {"Foo.photoslibraryx", false},
        {"Foo.J\xC3\x89PG", false},
        {string("Foo.app\0", 8), false},
        {"notes.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kind::is_package_dir(c.name), c.want) << c.name;
}

TEST(RegenerableDir, Cases) {
    struct Case {
        string path;
        // The matched folder name as listed, not the path leading to it; nullopt when nothing in
        // the path can be rebuilt.
        optional<string_view> want;
    };
    // A single name matches as any component, the last one included: "/p/rust/target" gives
    // "target". The two-part ".cargo/registry" differs: it needs something below it, so
    // "/u/.cargo/registry" alone gives nullopt.
    const Case cases[] = {
        {"/p/node_modules/x/index.js", "node_modules"},
        // The leftmost component decides, not the order of the list.
        {"/p/build/node_modules/x.js", "build"},
        {"/p/node_modules/a/build/x.js", "node_modules"},
        {"/u/Library/Developer/Xcode/DerivedData/App/x", "DerivedData"},
        {"/p/.gradle/caches/x", ".gradle"},
        {"/p/ios/Pods/x", "Pods"},
        {"/p/src/__pycache__/a.pyc", "__pycache__"},
        {"/p/.venv/lib/x", ".venv"},
        {"/p/venv/lib/x", "venv"},
        {"/p/.next/x", ".next"},
        {"/p/.turbo/x", ".turbo"},
        {"/u/.cache/pip/x", ".cache"},
        {"/u/Library/Caches/com.x/y", "Caches"},
        {"/u/.npm/_cacache/x", ".npm"},
        {"/p/dist/x.js", "dist"},
        // The file's own name takes part, and so does a relative first component.
        {"/p/rust/target", "target"},
        {"build/x.o", "build"},
        // Whole components only, case-sensitive.
        {"/p/buildtools/x", nullopt},
        {"/p/mybuild/x", nullopt},
        {"/p/Build/x", nullopt},
        {"/p/caches/x", nullopt},
        {"/p/node_modules.txt", nullopt},
        {"/u/.cargo/registry/src/x.rs", ".cargo/registry"},
        {"/u/.cargo/registry", nullopt},
        {"/u/.cargo/registryx/x", nullopt},
        // A listed component wins over the cargo registry.
        {"/u/.cargo/registry/cache/target/x", "target"},
        {"/", nullopt},
        {"", nullopt},
        {"//", nullopt},
        {"/Users/me/Documents/report.pdf", nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kind::regenerable_dir(c.path), c.want) << c.path;
}

// HOME points at a temporary folder and the XDG base variables are empty (so their defaults
// under HOME apply) unless a test sets them.
class HomeTest : public testing::Test {
  protected:
    // Must stay the first member: members are initialised in declaration order, and home_env reads
    // dir.str().
    testutil::TempDir dir;
    testutil::ScopedEnv home_env{"HOME", dir.str()};
    // Set even though empty, because a value inherited from the shell that runs the tests would
    // move the app data folders and change the results.
    testutil::ScopedEnv data_env{"XDG_DATA_HOME", ""};
    testutil::ScopedEnv config_env{"XDG_CONFIG_HOME", ""};
    testutil::ScopedEnv cache_env{"XDG_CACHE_HOME", ""};

    // "~" at the start stands for the home folder.
    string at(const string& p) const { return p.starts_with("~") ? dir.str() + p.substr(1) : p; }
};

// One call of app_owned. The extension is passed beside the path, without a dot and in the letter
// case of the file name, since the function takes the two separately.
struct OwnCase {
    string path;
    string ext;
    // Whether the file carries the execute bit; the test sets no real permissions.
    bool exec;
    // The exact label expected, or nullopt when no rule claims the file.
    optional<string_view> want;
};

using AppOwned = HomeTest;

TEST_F(AppOwned, SystemLocations) {
    const optional<string_view> sys = "System or app install";
    // The test creates none of these files. Each path lies below a listed folder; the second loop
    // shows that the folder alone, as in "/etc", is not enough.
    for (const char* p :
         {"/Applications/Foo.app/Contents/MacOS/Foo", "/System/Library/x", "/Library/Fonts/a.ttf",
          "/opt/tool/bin/t", "/usr/bin/ls", "/private/var/x", "/bin/sh", "/sbin/init", "/etc/passwd",
          "/var/log/syslog", "/boot/vmlinuz", "/lib/x86_64-linux-gnu/libc.so.6",
          "/lib64/ld-linux-x86-64.so.2", "/srv/www/index.html", "/snap/core/1/x"})
        EXPECT_EQ(kind::app_owned(p, "", false), sys) << p;
    // Bare folders, other letter cases and look-alike prefixes are not system locations.
    for (const char* p : {"/Applications", "/etc", "/var", "/applications/x", "/library/x", "/etcetera/x",
                          "/lib32/notes.txt", "/varx/y"})
        EXPECT_EQ(kind::app_owned(p, "", false), nullopt) << p;
}

// The rows pin the order of the rules, since many paths fit several. The hidden rule looks at the
// first name below home: "~/.npm/..." is tool data, while "~/src/proj/.git/..." falls to the
// package rule. A dylib with the execute bit stays a library, because that rule precedes the
// executable one.
TEST_F(AppOwned, HomeFolderAndLaterRules) {
    const optional<string_view> app_data = "App data (~/Library)", tool = "Tool data (hidden folder)",
                                install = "App install", pkg = "Package or build files",
                                lib = "Library or compiled code", exe = "Executable";
    // The element type is spelled out because nested braces give the loop nothing to deduce it
    // from.
    for (const OwnCase& c : std::initializer_list<OwnCase>{
             {at("~/.zshrc"), "", false, tool},
             {at("~/.ssh/config"), "", false, tool},
             // A hidden folder wins over the rebuildable-folder rule.
             {at("~/.npm/_cacache/x"), "", false, tool},
             {at("~/.cargo/registry/src/a.rs"), "rs", false, tool},
             {at("~/Library/Preferences/x.plist"), "plist", false, app_data},
             // Library/Developer is app data before the package rule could see DerivedData.
             {at("~/Library/Developer/Xcode/DerivedData/App/x.o"), "o", false, app_data},
             {at("~/Library/Caches/x"), "", true, app_data},
             {at("~/Applications/Foo.app/Contents/MacOS/Foo"), "", true, install},
             {at("~/src/proj/.git/objects/ab/cdef"), "", false, pkg},
             {at("~/src/proj/node_modules/x/index.js"), "js", false, pkg},
             {at("~/src/proj/build/out.txt"), "txt", false, pkg},
             {at("~/py/lib/python3.11/site-packages/x/y.py"), "py", false, pkg},
             {at("~/src/app/vendor/x.go"), "go", false, pkg},
             {at("~/go/pkg/mod/x@v1/y.go"), "go", false, pkg},
             {at("~/Downloads/Foo.app/Contents/Info.plist"), "plist", false, pkg},
             {at("~/sdk/Foo.framework/Versions/A/Foo"), "", true, pkg},
             {"/data/proj/.git/HEAD", "", false, pkg},
             {at("~/lib/libx.dylib"), "dylib", false, lib},
             {at("~/lib/libx.dylib"), "dylib", true, lib},
             {at("~/lib/libx.SO"), "SO", false, lib},
             {at("~/bin/tool"), "", true, exe},
             {at("~/bin/tool"), "", false, nullopt},
             {at("~/bin/run.sh"), "sh", true, exe},
             {at("~/data/x.db"), "db", true, exe},
             {at("~/data/x.db"), "db", false, nullopt},
             // The execute bit alone does not give media, documents, archives or installers away.
             {at("~/Pictures/a.jpg"), "jpg", true, nullopt},
             {at("~/Pictures/a.JPG"), "JPG", true, nullopt},
             {at("~/Movies/a.mov"), "mov", true, nullopt},
             {at("~/Music/a.mp3"), "mp3", true, nullopt},
             {at("~/Documents/a.pdf"), "pdf", true, nullopt},
             {at("~/Downloads/a.zip"), "zip", true, nullopt},
             {at("~/Downloads/a.dmg"), "dmg", true, nullopt},
             {at("~/Documents/a.pdf"), "pdf", false, nullopt},
             // The home folder itself, its slash form, and a sibling sharing its name as a prefix.
             {at("~"), "", false, nullopt},
             {at("~/"), "", false, nullopt},
             {at("~2/.hidden"), "", false, nullopt},
             {at("~2/Library/x"), "", false, nullopt},
         })
        EXPECT_EQ(kind::app_owned(c.path, c.ext, c.exec), c.want)
            << c.path << " ext=" << c.ext << " exec=" << c.exec;
}

TEST_F(AppOwned, XdgFoldersAreAppDataBeforeTheHiddenRule) {
    const optional<string_view> app_data = "App data (~/Library)", tool = "Tool data (hidden folder)";
    // The folder outranks the execute bit: "~/data/x.db" with the same flags is "Executable" in
    // the test above.
    EXPECT_EQ(kind::app_owned(at("~/.local/share/app/x.db"), "db", true), app_data);
    EXPECT_EQ(kind::app_owned(at("~/.config/app/settings.json"), "json", false), app_data);
    EXPECT_EQ(kind::app_owned(at("~/.cache/pip/wheels/x.whl"), "whl", false), app_data);
    // Only the share folder below .local is app data, so its neighbour bin falls through to the
    // hidden rule.
    EXPECT_EQ(kind::app_owned(at("~/.local/bin/tool"), "", true), tool);
    EXPECT_EQ(kind::app_owned(at("~/.configx/a"), "", false), tool);
    // The folder itself is not inside itself: a path needs a name below it to count, and the
    // trailing slash in the next case adds none.
    EXPECT_EQ(kind::app_owned(at("~/.config"), "", false), tool);
    EXPECT_EQ(kind::app_owned(at("~/.cache/"), "", false), tool);

    // A custom data folder, outside home and written with a trailing slash, replaces ~/.local/share.
    testutil::ScopedEnv data("XDG_DATA_HOME", "/data/xdg/");
    // The slash at the end of the variable must be dropped before comparing, yet the match must
    // still end at a component border, which the "/data/xdgx" case checks.
    EXPECT_EQ(kind::app_owned("/data/xdg/app/x.txt", "txt", false), app_data);
    EXPECT_EQ(kind::app_owned("/data/xdgx/app/x.txt", "txt", false), nullopt);
    EXPECT_EQ(kind::app_owned(at("~/.local/share/app/x.txt"), "txt", false), tool);
    // The other two keep their defaults.
    EXPECT_EQ(kind::app_owned(at("~/.config/app/x"), "", false), app_data);
    {
        // A custom folder inside home.
        testutil::ScopedEnv config("XDG_CONFIG_HOME", dir.str() + "/.myconf");
        // Without the variable this path would be tool data, because .myconf starts with a dot.
        EXPECT_EQ(kind::app_owned(at("~/.myconf/app/x"), "", false), app_data);
        EXPECT_EQ(kind::app_owned(at("~/.config/app/x"), "", false), tool);
    }
    {
        // System locations still come first.
        testutil::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
        EXPECT_EQ(kind::app_owned("/var/cache/me/x", "", false), "System or app install");
    }
    // Accepting "/" would put every absolute path inside the data folder. The "/data/x/y.txt"
    // check catches that, and the one before it shows the default is back in force.
    for (const char* ignored : {"relative/share", "/", "//"}) {
        // Not a usable absolute folder: the default under home applies.
        testutil::ScopedEnv data2("XDG_DATA_HOME", ignored);
        EXPECT_EQ(kind::app_owned(at("~/.local/share/a"), "", false), app_data) << ignored;
        EXPECT_EQ(kind::app_owned("/data/x/y.txt", "txt", false), nullopt) << ignored;
    }
}

using Category = HomeTest;

// Kind and place decide together, and the first fitting rule wins. In ~/Downloads/ a document is 4
// but an unknown file 5; in /tmp they are 4 and 6. Code is 1 even in ~/.local/share/, where a
// document is 3.
TEST_F(Category, Cases) {
    struct Case {
        string path;
        // Handed to category as given, not derived from the path. Rows that call kind_of check
        // that its results for package folders are the words category understands.
        string_view kind;
        int want;
    };
    // These places are not the ones app_owned uses: "/Library/x" is 6 here, though app_owned calls
    // files under /Library/ a system install.
    const Case cases[] = {
        // Media and libraries are media wherever they lie.
        {at("~/Pictures/a.png"), "image", 0},
        {at("~/.hidden/a.mov"), "video", 0},
        {at("~/Library/Developer/x.mp3"), "audio", 0},
        {"/usr/share/sounds/a.mp3", "audio", 0},
        {at("~/Library/Caches/Photos.photoslibrary"), kind::kind_of("photoslibrary", true), 0},
        // Apps: 2, unless in ~/Library/Developer/ or a hidden entry of home.
        {"/Applications/Foo.app", kind::kind_of("app", true), 2},
        {at("~/Apps/Foo.app"), "app", 2},
        {at("~/Library/Developer/Foo.app"), "app", 1},
        {at("~/.local/Foo.app"), "app", 1},
        {at("~/Library/Foo.app"), "app", 2},
        {at("~/.zshrc"), "other", 1},
        {at("~/.ssh/id_rsa"), "other", 1},
        {at("~/Library/Developer/CoreSimulator/x.plist"), "other", 1},
        {"/usr/lib/libz.so", "binary", 1},
        {at("~/src/a.rs"), "code", 1},
        {at("~/Library/Scripts/a.py"), "code", 1},
        {"/Applications/Foo/readme.txt", "document", 2},
        {"/Applications", "other", 6},
        {at("~/Applications/Foo/x"), "other", 2},
        {at("~/Library/Caches/com.x/blob"), "other", 3},
        {at("~/Library/Application Support/x.pdf"), "document", 3},
        {at("~/Library/Preferences/x.plist"), "package", 3},
        {at("~/Downloads/a.pdf"), "document", 4},
        {at("~/Downloads/a.dmg"), "installer", 5},
        {at("~/Downloads/blob"), "other", 5},
        {at("~/Documents/a.pdf"), "document", 4},
        {"/tmp/a.pdf", "document", 4},
        {"/tmp/blob", "other", 6},
        {"/Library/x", "other", 6},
        // The home folder itself, home + "/", and a sibling sharing home's name as a prefix.
        {at("~"), "other", 6},
        {at("~/"), "other", 6},
        {at("~2/Library/x"), "other", 6},
        {at("~2/.x"), "other", 6},
        {at("~2/Downloads/x"), "other", 6},
        // The XDG folders count like ~/Library/, ahead of the hidden-entry rule.
        {at("~/.config/app/foo.conf"), "other", 3},
        {at("~/.cache/thumbs/x"), "other", 3},
        {at("~/.local/share/app/notes.txt"), "document", 3},
        {at("~/.local/share/app/x.json"), "code", 1},
        {at("~/.local/share/Trash/files/a.jpg"), "image", 0},
        {at("~/.config/Foo.app"), "app", 2},
        {at("~/.local/bin/x"), "other", 1},
        {at("~/.configx/x"), "other", 1},
        {at("~/.config"), "other", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(code(c.path, c.kind), c.want) << c.path << " " << c.kind;
}

// One folder lies outside home and one inside it as a hidden entry, so both ways of missing the
// variable show: "/data/xdg/app/x" would drop to 6 and "~/.mycache/x" to 1 instead of 3.
TEST_F(Category, CustomXdgFolders) {
    testutil::ScopedEnv data("XDG_DATA_HOME", "/data/xdg");
    testutil::ScopedEnv cache("XDG_CACHE_HOME", dir.str() + "/.mycache/");
    EXPECT_EQ(code("/data/xdg/app/x", "other"), 3);
    EXPECT_EQ(code("/data/xdg/app/x.pdf", "document"), 3);
    // The kind is weighed before the folder, so code keeps 1 where the other files beside it get
    // 3.
    EXPECT_EQ(code("/data/xdg/app/x.py", "code"), 1);
    EXPECT_EQ(code("/data/xdgx/app/x", "other"), 6);
    EXPECT_EQ(code(at("~/.mycache/x"), "other"), 3);
    EXPECT_EQ(code(at("~/.mycache/x.pdf"), "document"), 3);
    // Replaced defaults are hidden folders again; the config default stays.
    EXPECT_EQ(code(at("~/.local/share/x"), "other"), 1);
    // Shows that the custom cache folder replaces the default instead of being added to it.
    EXPECT_EQ(code(at("~/.cache/x"), "other"), 1);
    EXPECT_EQ(code(at("~/.config/x"), "other"), 3);
}

}  // namespace

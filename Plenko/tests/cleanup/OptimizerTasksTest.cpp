// The tune-up tasks with files of their own, over a fixture home and the real tools: the
// database compaction with sqlite3 (open apps by process and by profile lock, a corrupt
// file, unreadable files), the desktop-file and file-type caches, the previews, the broken
// settings files and the autostart entries whose program is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "Defaults.h"
#include "Fmt.h"
#include "Optimizer.h"
#include "OptimizerFixture.h"
#include "TestMain.h"

namespace {

using Kind = OptimizeResult::Kind;
using TestEnv::readFile;
using TestEnv::writeFile;
using tuneupfix::SystemFixture;

// Cuts the base folder and the slash after it from each path, so with base "/h/thumbnails" the
// path "/h/thumbnails/normal" becomes "normal". Every entry must lie under base, since the cut
// goes by length alone. The order of the entries is kept, so a comparison with the result checks
// order too.
QStringList relative(const QList<Maintenance::Entry>& entries, const QString& base) {
    QStringList out;
    for (const Maintenance::Entry& e : entries) out.append(e.path.mid(base.size() + 1));
    return out;
}

// -bail stops at the first SQL error and makes the status non-zero, which makeBloated relies on.
// -init /dev/null keeps the settings file of whoever runs the tests from changing the output.
Optimizer::Command sqlite(const QString& path, const QString& sql) {
    return Optimizer::sh(QStringLiteral("/usr/bin/sqlite3"),
                         {"-bail", "-batch", "-init", "/dev/null", path, sql});
}

// A database of 4000 rows of which 3900 were deleted again: mostly free pages.
void makeBloated(const QString& path) {
    // sqlite3 creates a missing database file but not the folders above it.
    QDir().mkpath(QFileInfo(path).path());
    // Each row holds 400 characters, the hex of 200 random bytes, so the table grows to about 1.6
    // MB and the 100 rows left need about 40 KB. By default DELETE keeps the emptied pages in the
    // file, and that is the space a compaction can give back.
    const Optimizer::Command made = sqlite(
        path, QStringLiteral("CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                             "INSERT INTO moz_places(url) SELECT hex(randomblob(200)) FROM n;"
                             "DELETE FROM moz_places WHERE id > 100;"));
    // A fatal assertion may only stand in a function returning void, and it leaves this function
    // alone: the calling test runs on.
    ASSERT_EQ(made.status, 0) << made.output.toStdString();
}

// Every test gets a new instance, so each starts with its own home and a freshly bloated Firefox
// database in it.
class Databases : public ::testing::Test {
  protected:
    void SetUp() override {
        profile = fx.home + QStringLiteral("/.mozilla/firefox/abcd.default-release");
        places = profile + QStringLiteral("/places.sqlite");
        makeBloated(places);
    }

    // Reads the member at the time of the call, so a test can change system between two runs.
    OptimizeResult compact() const { return Optimizer::compactDatabases(system); }

    // Must stay declared before system, whose initialiser calls fx.real(): members are initialised
    // in declaration order.
    SystemFixture fx;
    Optimizer::System system = fx.real();
    QString profile, places;
};

TEST_F(Databases, CompactsClosedAppsLeavesCorruptFilesAndNamesOpenOnes) {
    // A favicon database whose table root is overwritten: its check fails, so it is left as it
    // is.
    const QString favicons = profile + QStringLiteral("/favicons.sqlite");
    // A valid database comes first, so that only the damage below sets it apart from places.sqlite
    // in the same profile.
    makeBloated(favicons);
    {
        // ReadWrite keeps the content, where WriteOnly alone would truncate the file. The inner
        // block closes the file, so the damage is on disk before it is read back.
        QFile f(favicons);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // With SQLite's default page size of 4096 bytes this is the start of page 2, the root of
        // the first table created. Page 1, with the file header and the schema, stays whole, so
        // the file still passes for a database until its content is checked.
        f.seek(4096);
        f.write(QByteArray(4096, '\x5a'));
    }
    const QByteArray corrupt = readFile(favicons);
    // Chrome has a profile and runs: its process is seen by its executable.
    writeFile(fx.places().config + QStringLiteral("/google-chrome/Default/History"), "x");
    // A numbered folder under the fixture's proc stands for a running process. The exe link's
    // target need not exist, as only where it points matters.
    QDir().mkpath(fx.root + QStringLiteral("/proc/4243"));
    QFile::link(QStringLiteral("/opt/google/chrome/chrome"), fx.root + QStringLiteral("/proc/4243/exe"));
    const qint64 before = Maintenance::allocated(places);

    const OptimizeResult r = compact();
    const qint64 after = Maintenance::allocated(places);
    // One row in 40 is left, so a quarter of the old size is a loose bound that does not depend on
    // exact page counts.
    EXPECT_LT(after, before / 4);
    EXPECT_EQ(r.kind, Kind::done);
    // The size named is what places.sqlite alone gave back. The corrupt neighbour adds nothing to
    // it and is not mentioned, while the open app is named as skipped.
    EXPECT_EQ(r.text, QStringLiteral("Compacted Firefox \u00B7 ") + Fmt::bytes(before - after) +
                          QStringLiteral(" smaller \u00B7 skipped Chrome (open)"));
    EXPECT_TRUE(r.trashable.isEmpty());
    // Compacting must lose no rows: the 100 that survived the DELETE are still there.
    EXPECT_EQ(sqlite(places, QStringLiteral("SELECT count(*) FROM moz_places;")).output.trimmed(),
              QStringLiteral("100"));
    EXPECT_EQ(readFile(favicons), corrupt);
    EXPECT_EQ(readFile(fx.places().config + QStringLiteral("/google-chrome/Default/History")), "x");
}

// The signs of a running app are set up one after another, each taken away before the next, so
// each one must stop the compaction by itself.
TEST_F(Databases, AnOpenProfileIsNeverTouched) {
    const QByteArray bytes = readFile(places);
    const OptimizeResult quit{Kind::skipped, QStringLiteral("Quit Firefox first"), {}};
    // The running app's lock link.
    ASSERT_TRUE(QFile::link(QStringLiteral("127.0.1.1:+4242"), profile + QStringLiteral("/lock")));
    EXPECT_EQ(compact(), quit);
    QFile::remove(profile + QStringLiteral("/lock"));
    // The lock held on ".parentlock", which stays behind when the app quits.
    const QString parent = writeFile(profile + QStringLiteral("/.parentlock"), "");
    // A write lock needs a descriptor that is open for writing.
    const int fd = ::open(QFile::encodeName(parent).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed start and length mean the whole file, and an open file description lock requires
    // l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file description and not to the process, so it
    // conflicts with a check made through another open of the file even within this test's own
    // process. A classic F_SETLK lock would not.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(compact(), quit);
    // Its process, by command name.
    ::close(fd);
    // With the descriptor closed the lock is gone, which leaves the process name as the only sign.
    // The name ends in a newline, as the kernel writes it.
    writeFile(fx.root + QStringLiteral("/proc/77/comm"), "firefox-esr\n");
    EXPECT_EQ(compact(), quit);
    // Compared after all three refused runs, so none of them changed a byte.
    EXPECT_EQ(readFile(places), bytes);
    // Quit, the stale lock file left behind: compacted.
    QDir(fx.root + QStringLiteral("/proc/77")).removeRecursively();
    // The ".parentlock" file still exists here but nobody holds a lock on it: its mere presence
    // must not count as an open app.
    EXPECT_EQ(compact().kind, Kind::done);
    EXPECT_NE(readFile(places), bytes);
}

TEST_F(Databases, UnreadableOrNoneSaySo) {
    const QByteArray bytes = readFile(places);
    // Root reads everything, so the test says what may not be read.
    system.readable = [this](const QString& path) { return path != places; };
    // A database that exists but may not be read gives a result of its own, distinct from having
    // none, which is checked below.
    EXPECT_EQ(compact(),
              (OptimizeResult{Kind::skipped, QStringLiteral("Needs permission to read the databases"), {}}));
    EXPECT_EQ(readFile(places), bytes);
    QDir(fx.home + QStringLiteral("/.mozilla")).removeRecursively();
    EXPECT_EQ(compact(), (OptimizeResult{Kind::skipped, QStringLiteral("Nothing to compact"), {}}));
}

TEST(OpenWith, RebuildsTheDesktopAndFileTypeCaches) {
    SystemFixture fx;
    const QString data = fx.places().data;
    writeFile(data + QStringLiteral("/applications/viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/usr/bin/true "
              "%f\nMimeType=text/x-plenko-test;\n");
    writeFile(data + QStringLiteral("/mime/packages/plenko-test.xml"),
              "<?xml version=\"1.0\"?>\n<mime-info "
              "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"text/x-plenko-test\"><glob "
              "pattern=\"*.plenkotest\"/></mime-type>\n</mime-info>\n");
    // The real tools run, but the places still point into the fixture home, so the caches are
    // written there.
    Optimizer::System s = fx.real();
    // The fixture's root holds only a few placeholder files. With an empty root the probes look at
    // the machine's own paths and find the tools installed there.
    s.root.clear();
    const OptimizeResult r = Optimizer::rebuildOpenWith(s);
    EXPECT_EQ(r, (OptimizeResult{Kind::done, QStringLiteral("App list re-registered"), {}}))
        << r.text.toStdString();
    // The desktop file's MimeType line is now indexed from type to application.
    EXPECT_TRUE(readFile(data + QStringLiteral("/applications/mimeinfo.cache"))
                    .contains("text/x-plenko-test=viewer.desktop;"));
    EXPECT_TRUE(readFile(data + QStringLiteral("/mime/globs2")).contains("*.plenkotest"));

    // A stale icon cache of the user's theme is made again; a theme without one is left so.
    const QString theme = data + QStringLiteral("/icons/hicolor");
    writeFile(theme + QStringLiteral("/48x48/apps/plenko-test-viewer.png"), TestEnv::randomBytes(64, 4));
    writeFile(theme + QStringLiteral("/icon-theme.cache"), "stale");
    writeFile(data + QStringLiteral("/icons/plain/48x48/apps/other.png"), TestEnv::randomBytes(64, 5));
    // Only a theme that already has a cache file is listed, so "plain" is left out although it
    // holds an icon.
    EXPECT_EQ(Optimizer::iconCaches(s), QStringList{theme});
    EXPECT_EQ(Optimizer::rebuildOpenWith(s),
              (OptimizeResult{Kind::done, QStringLiteral("App list re-registered"), {}}));
    // The icon's name can only come from a new scan of the theme folder, as the old content was
    // just "stale".
    EXPECT_TRUE(readFile(theme + QStringLiteral("/icon-theme.cache")).contains("plenko-test-viewer"));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/icons/plain/icon-theme.cache")));

    // A tool that fails: its output is the result.
    s.command = [](const QString& program, const QStringList&) {
        // The other tools succeed, so one failing tool is enough to fail the whole task. Its
        // output comes back without the surrounding white space.
        return program.endsWith(QLatin1String("update-desktop-database"))
                   ? Optimizer::Command{1, QStringLiteral(" bad entry\n")}
                   : Optimizer::Command{0, QString()};
    };
    EXPECT_EQ(Optimizer::rebuildOpenWith(s), (OptimizeResult{Kind::failed, QStringLiteral("bad entry"), {}}));
}

// The task is offered when there is something of the user's to rebuild: desktop files with the
// tool that indexes them, or an icon cache with the tool that makes it.
TEST(OpenWith, OfferedForTheDesktopFilesOrAnIconCache) {
    SystemFixture fx;
    // Builds a new Optimizer on each call, so nothing remembered from an earlier state of the
    // files can affect the answer. The task is picked by its position, so the index must follow
    // any change in the order of tasks().
    const auto available = [&fx] {
        Defaults defaults(TestEnv::freshDir(QStringLiteral("openwith")) + QStringLiteral("/s.json"), {});
        Optimizer o(defaults, fx.system());
        return o.tasks()[2].available();
    };
    // The fixture's constructor made the applications folder and the desktop-file tool, so the
    // first condition holds from the start, even with no desktop file in the folder.
    EXPECT_TRUE(available());
    QDir(fx.places().data + QStringLiteral("/applications")).removeRecursively();
    EXPECT_FALSE(available());
    const QString cache =
        writeFile(fx.places().data + QStringLiteral("/icons/hicolor/icon-theme.cache"), "x");
    EXPECT_FALSE(available()) << "no icon cache tool under the root";
    // An empty file is enough for the probe, as the fake runner never starts it.
    writeFile(fx.root + QStringLiteral("/usr/bin/gtk-update-icon-cache"), "");
    EXPECT_TRUE(available());
    QFile::remove(cache);
    EXPECT_FALSE(available());

    // Only what is there is run: the icon cache alone, with the real tool's arguments.
    writeFile(cache, "x");
    const OptimizeResult r = Optimizer::rebuildOpenWith(fx.system());
    EXPECT_EQ(r.kind, Kind::done);
    // The whole list is compared: update-desktop-database is present but not called, since the
    // applications folder is gone. The tool is looked for under the fixture's root yet called by
    // its plain path.
    EXPECT_EQ(fx.rec->commandList(),
              (QList<QStringList>{{"/usr/bin/gtk-update-icon-cache", "-q", "-f", "-t",
                                   fx.places().data + QStringLiteral("/icons/hicolor")}}));
}

TEST(Previews, TheThumbnailFoldersAreOffered) {
    SystemFixture fx;
    const QString thumbs = fx.places().cache + QStringLiteral("/thumbnails");
    EXPECT_EQ(Optimizer::refreshPreviews(fx.system()),
              (OptimizeResult{Kind::skipped, QStringLiteral("No previews cached"), {}}));
    writeFile(thumbs + QStringLiteral("/normal/a.png"), TestEnv::randomBytes(9000, 1));
    writeFile(thumbs + QStringLiteral("/fail/gnome-thumbnail-factory/b.png"), TestEnv::randomBytes(3000, 2));
    // Neither this empty folder nor "other", which is no thumbnail folder name the task knows, may
    // appear in the result.
    QDir().mkpath(thumbs + QStringLiteral("/large"));
    writeFile(thumbs + QStringLiteral("/other/c.png"), TestEnv::randomBytes(3000, 3));
    const OptimizeResult r = Optimizer::refreshPreviews(fx.system());
    EXPECT_EQ(r.kind, Kind::done);
    // The order is the task's own, not alphabetical, and the sizes below are read by these
    // positions.
    EXPECT_EQ(relative(r.trashable, thumbs), (QStringList{"normal", "fail"}));
    EXPECT_EQ(r.text,
              Fmt::bytes(r.trashable[0].size + r.trashable[1].size) + QStringLiteral(" of previews found"));
    EXPECT_GT(r.trashable[0].size, 8000);
}

TEST(Preferences, BrokenSettingsFilesAreListed) {
    SystemFixture fx;
    const QString g = fx.places().config, apps = fx.places().data + QStringLiteral("/applications");
    // A file to write and whether the task must report it.
    struct File {
        QString path;
        QByteArray bytes;
        bool broken;
    };
    // "nul.ini" gives its length, 8 characters and 2 NUL bytes, because a plain literal would end
    // at the first NUL. "fonts.conf" is judged as XML by its content, while "plain.conf" is let
    // pass. An Exec in an action group does not make up for one missing from the main group, and
    // Hidden or NoDisplay excuses its absence only when true.
    const QList<File> files{
        {g + "/good.json", "{\"a\": 1}", false},
        // Comments and a trailing comma, as hand-edited settings have them; "//" in a string.
        {g + "/commented.json", "// written by hand\n{ \"a\": \"http://x\", /* old */ }\n", false},
        {g + "/cut.json", "{\"a\": [1, 2", true},
        {g + "/empty.json", "", false},  // an empty file is valid
        {g + "/empty.conf", "", false},
        {g + "/nul.ini", QByteArray("[a]\nb=1\n\0\0", 10), false},  // INI has no parser to judge by
        {g + "/latin1rc", "name=caf\xe9\n", false},
        {g + "/plain.conf", "name = caf\xe9\n[x\n", false},
        {g + "/fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir></fontconfig>\n", true},
        {g + "/notes.txt", "", false},  // not a settings name
        {g + "/app/bad.xml", "<settings><a></settings>", true},
        {g + "/app/good.xml", "<?xml version=\"1.0\"?>\n<settings><a/></settings>\n", false},
        {g + "/app/deeper/too-deep.json", "{", false},  // depth 3 is not looked at
        {g + "/app/user.ini", "", false},
        {apps + "/fine.desktop", "# made by hand\n\n[Desktop Entry]\nType=Application\nExec=fine\n", false},
        {apps + "/headless.desktop", "Type=Application\nExec=x\n", true},
        {apps + "/other-group.desktop", "[Desktop Action new]\nExec=x\n", true},
        {apps + "/no-exec.desktop", "[Desktop Entry]\nType=Application\nName=X\n[Desktop Action a]\nExec=x\n",
         true},
        {apps + "/dbus.desktop", "[Desktop Entry]\nType=Application\nDBusActivatable=true\n", false},
        // A user's override that hides a system application, from the menus or altogether.
        {apps + "/hidden.desktop", "[Desktop Entry]\nType=Application\nName=Help\nHidden=true\n", false},
        {apps + "/nodisplay.desktop", "[Desktop Entry]\nType=Application\nNoDisplay=true\n", false},
        {apps + "/shown.desktop", "[Desktop Entry]\nType=Application\nHidden=false\nNoDisplay=false\n", true},
        {apps + "/link.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org\n", false},
        {apps + "/unreadable.desktop", "", false},  // cannot be read: not reported
    };
    for (const File& f : files) writeFile(f.path, f.bytes);
    Optimizer::System s = fx.system();
    s.readable = [](const QString& path) { return !path.endsWith(QLatin1String("unreadable.desktop")); };
    const OptimizeResult r = Optimizer::brokenPreferences(s);
    QStringList expected;
    // Settings files come first and desktop files second, each group sorted by path; the
    // comparison below depends on that order.
    for (const char* name : {"app/bad.xml", "cut.json", "fonts.conf"})
        expected.append(g + QLatin1Char('/') + name);
    for (const char* name : {"headless.desktop", "no-exec.desktop", "other-group.desktop", "shown.desktop"})
        expected.append(apps + QLatin1Char('/') + name);
    QStringList got;
    for (const Maintenance::Entry& e : r.trashable) got.append(e.path);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.kind, Kind::done);
    // Three settings files and four desktop files.
    EXPECT_EQ(r.text, QStringLiteral("7 broken files found"));

    // Everything else stays, the unreadable file included, so the second run shows that none of it
    // is reported.
    for (const File& f : files)
        if (f.broken) QFile::remove(f.path);
    EXPECT_EQ(Optimizer::brokenPreferences(s),
              (OptimizeResult{Kind::done, QStringLiteral("All preference files are readable"), {}}));
}

TEST(Autostart, EntriesWhoseProgramIsGoneAreListed) {
    SystemFixture fx;
    const QString a = fx.places().config + QStringLiteral("/autostart");
    // Both paths contain spaces, so cutting the command at the first space would take a wrong
    // program name; the quotes must be honoured. Only this first file is created.
    const QString tool = writeFile(fx.home + QStringLiteral("/My Apps/run tool"), "#!/bin/sh\n");
    const QString gone = fx.home + QStringLiteral("/Old Apps/gone tool");
    // exec holds complete lines placed after the common header, so one entry can carry a TryExec
    // or a further group.
    struct Entry {
        const char* name;
        QString exec;
        bool orphan;
    };
    // Absolute paths are looked up on the machine itself: /usr/bin/true counts as present although
    // the fixture's root has no such file. A missing TryExec program is enough to list an entry,
    // and an Exec inside an action group is not considered.
    const QList<Entry> entries{
        {"bare.desktop", "Exec=missing-tool --tray", false},  // found through PATH at login
        {"absent.desktop", "Exec=/nonexistent/bin/syncd %U", true},
        {"present.desktop", "Exec=/usr/bin/true", false},
        {"quoted.desktop", "Exec=\"" + tool + "\" --minimized", false},
        {"quoted-gone.desktop", "Exec=\"" + gone + "\" --minimized", true},
        {"tryexec.desktop", "TryExec=/nonexistent/bin/helper\nExec=helper", true},
        {"tryexec-bare.desktop", "TryExec=helper\nExec=/usr/bin/true", false},
        {"action.desktop", "Exec=/usr/bin/true\n[Desktop Action x]\nExec=/nonexistent/x", false},
    };
    for (const Entry& e : entries)
        writeFile(a + QLatin1Char('/') + QLatin1String(e.name),
                  "[Desktop Entry]\nType=Application\nName=X\n" + e.exec.toUtf8() + "\n");
    // Without the .desktop suffix the file is no autostart entry, whatever it says.
    writeFile(a + QStringLiteral("/notes.txt"), "Exec=/nonexistent\n");
    const OptimizeResult r = Optimizer::orphanAutostart(fx.system());
    EXPECT_EQ(relative(r.trashable, a),
              (QStringList{"absent.desktop", "quoted-gone.desktop", "tryexec.desktop"}));
    EXPECT_EQ(r.text, QStringLiteral("3 entries point to missing programs"));
    EXPECT_EQ(r.trashable[0].name, QStringLiteral("absent.desktop"));

    // Leaves one orphan, for the singular form of the text.
    for (const char* name : {"absent.desktop", "quoted-gone.desktop"})
        QFile::remove(a + QLatin1Char('/') + QLatin1String(name));
    EXPECT_EQ(Optimizer::orphanAutostart(fx.system()).text,
              QStringLiteral("1 entry point to missing programs"));
    QFile::remove(a + QStringLiteral("/tryexec.desktop"));
    // The entries with a bare program name are still there, so they do not stand in the way of the
    // all-clear text.
    EXPECT_EQ(Optimizer::orphanAutostart(fx.system()),
              (OptimizeResult{Kind::done, QStringLiteral("Every autostart entry's program exists"), {}}));
}

}  // namespace

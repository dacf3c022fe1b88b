// The housekeeping groups over a fixture home (caches, browser and developer caches, logs,
// leftovers, the Trash), item sizes against find(1), refreshing, and emptying a real home
// trash with items that cannot be deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSysInfo>
#include <QTest>
#include <cstdio>
#include <map>
#include <set>

#include "BlockingGate.h"
#include "CleanupPlan.h"
#include "Fmt.h"
#include "FreedSpace.h"
#include "HardLinks.h"
#include "Maintenance.h"
#include "OwnCaches.h"
#include "PlainOwner.h"
#include "QStringPrint.h"
#include "StateFixture.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using G = Maintenance::Group;
using TestEnv::randomBytes;
using TestEnv::writeFile;

const QDateTime kOld = QDateTime::currentDateTimeUtc().addDays(-8);

// A home with its XDG folders below it and its own system data folder.
Maintenance::Places placesIn(const QString& home) {
    Maintenance::Places p;
    p.home = home;
    p.cache = home + QStringLiteral("/.cache");
    p.config = home + QStringLiteral("/.config");
    p.data = home + QStringLiteral("/.local/share");
    p.state = home + QStringLiteral("/.local/state");
    p.dataDirs = {home + QStringLiteral("/sys/share")};
    p.systemFlatpaks = {home + QStringLiteral("/sys/flatpak/app")};
    p.goModules = home + QStringLiteral("/go/pkg/mod");
    return p;
}

// A folder holding one file of `size` random bytes, dated `modified`.
void folderWithFile(const QString& folder, qint64 size, const std::optional<QDateTime>& modified = kOld) {
    writeFile(folder + QStringLiteral("/data.bin"), randomBytes(size, 7), modified);
    if (modified) {
        const timespec t{static_cast<time_t>(modified->toSecsSinceEpoch()), 0};
        const timespec times[2] = {t, t};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    }
}

QStringList pathsOf(const QList<Maintenance::Entry>& list, const QString& home) {
    QStringList out;
    for (const auto& e : list) out.append(e.path.mid(home.size() + 1));
    out.sort();
    return out;
}

// The bytes find(1) counts for a path: every file and special file once per inode, links and
// folders left out.
qint64 findOracle(const QString& path) {
    QProcess find;
    find.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("find \"$1\" ! -type d ! -type l -printf '%D %i %b\\n' | sort -u"),
                QStringLiteral("sh"), path});
    EXPECT_TRUE(find.waitForFinished(30000));
    qint64 sum = 0;
    for (const QByteArray& line : find.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) sum += line.split(' ').value(2).toLongLong() * 512;
    return sum;
}

class FixtureHome : public ::testing::Test {
  protected:
    void SetUp() override {
        home = TestEnv::freshDir(QStringLiteral("home"));
        places = placesIn(home);
        const QString c = places.cache, g = places.config, d = places.data, s = places.state;
        // Caches: a vendor folder holding a browser cache, the own folder, an empty one.
        folderWithFile(c + QStringLiteral("/mozilla/firefox/abc.default"), 9000);
        folderWithFile(c + QStringLiteral("/mozilla/extra"), 5000);
        folderWithFile(c + QStringLiteral("/Plenko/thumbs"), 5000);
        folderWithFile(c + QStringLiteral("/fontconfig"), 3000);
        // Caches the application itself uses, one of them inside another application's folder.
        places.own = {c + QStringLiteral("/fontconfig"), c + QStringLiteral("/mesa_shader_cache"),
                      c + QStringLiteral("/vendor/shaders")};
        folderWithFile(c + QStringLiteral("/mesa_shader_cache/09"), 3000);
        folderWithFile(c + QStringLiteral("/vendor/shaders"), 3000);
        folderWithFile(c + QStringLiteral("/vendor/other"), 3000);
        QDir().mkpath(c + QStringLiteral("/empty-app"));
        folderWithFile(c + QStringLiteral("/pip/http"), 7000);
        folderWithFile(home + QStringLiteral("/.npm/_cacache"), 6000);
        folderWithFile(home + QStringLiteral("/.mozilla/firefox/p1.default/cache2"), 4000);
        writeFile(home + QStringLiteral("/.mozilla/firefox/p1.default/prefs.js"), randomBytes(4000, 1));
        QDir().mkpath(c + QStringLiteral("/ccache"));  // empty: left out by the size filter
        // A name that is not valid UTF-8 is never listed.
        const QByteArray bad = QFile::encodeName(c + QStringLiteral("/bad")).append('\xff');
        ASSERT_EQ(::mkdir(bad.constData(), 0700), 0);
        FILE* raw = ::fopen((bad + "/data.bin").constData(), "w");
        ASSERT_TRUE(raw);
        const QByteArray bytes = randomBytes(8000, 11);
        ::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), raw);
        ::fclose(raw);

        // Logs: depth 1-2 under S and D/xorg, by name; empty files and links left out.
        writeFile(s + QStringLiteral("/app/run.log"), randomBytes(5000, 2));
        writeFile(s + QStringLiteral("/app/run.log.1.gz"), randomBytes(5000, 3));
        writeFile(s + QStringLiteral("/top.log.old"), randomBytes(5000, 4));
        writeFile(s + QStringLiteral("/app/notes.txt"), randomBytes(5000, 5));
        writeFile(s + QStringLiteral("/a/b/deep.log"), randomBytes(5000, 6));
        writeFile(s + QStringLiteral("/zero.log"), "");
        QFile::link(s + QStringLiteral("/top.log.old"), s + QStringLiteral("/link.log"));
        writeFile(d + QStringLiteral("/xorg/Xorg.0.log"), randomBytes(5000, 8));
        writeFile(home + QStringLiteral("/.xsession-errors.old"), randomBytes(5000, 9));

        // Installed: a desktop file of the user and of the system, a Flatpak, a D-Bus service
        // and a GSettings schema.
        writeFile(d + QStringLiteral("/applications/org.kept.App.desktop"), "[Desktop Entry]\n");
        writeFile(home + QStringLiteral("/sys/share/applications/org.vendor.Main.desktop"),
                  "[Desktop Entry]\n");
        QDir().mkpath(d + QStringLiteral("/flatpak/app/org.installed.Flat"));
        writeFile(home + QStringLiteral("/sys/share/dbus-1/services/net.bus.Daemon.service"), "");
        writeFile(home + QStringLiteral("/sys/share/glib-2.0/schemas/io.schema.Tool.gschema.xml"), "");
        // Leftover candidates.
        for (const char* name :
             {"org.acme.Gone", "org.kept.App", "org.kept.App.helper", "org.vendor.Other", "net.bus.Daemon",
              "io.schema.Tool", "acme.widgets", "org..acme", "org.acme.with space", "org.freedesktop.Thing",
              "dev.corvane.Plenko", "com.apple.Safari", "google-chrome"})
            folderWithFile(g + QLatin1Char('/') + QString::fromLatin1(name), 100);
        folderWithFile(g + QStringLiteral("/org.acme.Fresh"), 100, std::nullopt);
        folderWithFile(d + QStringLiteral("/com.example.DataApp"), 100);
        folderWithFile(home + QStringLiteral("/.var/app/org.gone.Flat"), 100);
        folderWithFile(home + QStringLiteral("/.var/app/org.installed.Flat"), 100);

        // Trash: a 0-byte item stays.
        writeFile(d + QStringLiteral("/Trash/files/old.txt"), randomBytes(3000, 10));
        writeFile(d + QStringLiteral("/Trash/files/empty.txt"), "");
    }

    QString home;
    Maintenance::Places places;
};

TEST_F(FixtureHome, EachGroupListsWhatItShould) {
    const std::map<G, QStringList> expected{
        {G::caches, {".cache/mozilla/extra", ".cache/vendor/other"}},
        {G::browsers, {".cache/mozilla/firefox", ".mozilla/firefox/p1.default/cache2"}},
        {G::developer, {".cache/pip", ".npm/_cacache"}},
        {G::logs,
         {".local/share/xorg/Xorg.0.log", ".local/state/app/run.log", ".local/state/app/run.log.1.gz",
          ".local/state/top.log.old", ".xsession-errors.old"}},
        {G::savedState, {}},
        {G::leftovers,
         {".config/org.acme.Gone", ".local/share/com.example.DataApp", ".var/app/org.gone.Flat"}},
        {G::trash, {".local/share/Trash/files/empty.txt", ".local/share/Trash/files/old.txt"}},
    };
    for (const auto& [group, paths] : expected)
        EXPECT_EQ(pathsOf(Maintenance::find(group, places), home), paths)
            << Maintenance::rawValue(group).toStdString();
}

TEST_F(FixtureHome, NamesNotesAndSizes) {
    QMap<QString, Maintenance::Entry> byPath;
    for (G g : Maintenance::allGroups())
        for (const auto& e : Maintenance::find(g, places)) byPath.insert(e.path, e);
    const auto at = [&](const char* rel) {
        return byPath.value(home + QLatin1Char('/') + QString::fromLatin1(rel));
    };
    EXPECT_EQ(at(".cache/mozilla/firefox").name, QStringLiteral("Firefox cache"));
    EXPECT_EQ(at(".mozilla/firefox/p1.default/cache2").name, QStringLiteral("Firefox cache"));
    EXPECT_EQ(at(".cache/pip").name, QStringLiteral("pip cache"));
    EXPECT_EQ(at(".npm/_cacache").name, QStringLiteral("npm cache"));
    EXPECT_EQ(at(".cache/mozilla/extra").name, QStringLiteral("extra"));
    EXPECT_EQ(at(".config/org.acme.Gone").note, QStringLiteral("org.acme.Gone · ~/.config"));
    EXPECT_EQ(at(".var/app/org.gone.Flat").note, QStringLiteral("org.gone.Flat · ~/.var/app"));
    EXPECT_EQ(at(".cache/mozilla/extra").note, std::nullopt);
    EXPECT_EQ(at(".local/share/Trash/files/empty.txt").size, 0);
    for (const auto& e : byPath) {
        EXPECT_EQ(e.size, findOracle(e.path)) << e.path.toStdString();
        ASSERT_TRUE(e.modified.has_value()) << e.path.toStdString();
    }
}

TEST(MaintenanceNames, BundleIDShapes) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"org.acme.tool", true},      {"org.acme", false},       {"org..acme", false},
        {".org.acme.tool", false},    {"org.acme.tool.", false}, {"org.acme.my tool", false},
        {"org.acme.my_tool-2", true}, {"org.acme.wörk", true},   {"org.acme.a/b", false},
    };
    for (const auto& [name, shape] : cases)
        EXPECT_EQ(Maintenance::looksLikeBundleID(QString::fromUtf8(name)), shape) << name;
}

// Hard links inside one item count once; a link is never followed; a folder's own blocks
// count nothing.
TEST(MaintenanceSizes, AgreeWithFind) {
    const QString dir = TestEnv::freshDir(QStringLiteral("sizes"));
    const QString item = dir + QStringLiteral("/item");
    writeFile(item + QStringLiteral("/a/one.bin"), randomBytes(70000, 1));
    ASSERT_EQ(::link(QFile::encodeName(item + QStringLiteral("/a/one.bin")).constData(),
                     QFile::encodeName(item + QStringLiteral("/two.bin")).constData()),
              0);
    writeFile(dir + QStringLiteral("/elsewhere.bin"), randomBytes(90000, 2));
    QFile::link(dir + QStringLiteral("/elsewhere.bin"), item + QStringLiteral("/to-elsewhere"));
    for (int i = 0; i < 40; ++i)
        writeFile(item + QStringLiteral("/deep/%1/f.bin").arg(i), randomBytes(1000 + 977 * i, 3 + i));
    ::mkfifo(QFile::encodeName(item + QStringLiteral("/pipe")).constData(), 0600);

    EXPECT_EQ(Maintenance::allocated(item), findOracle(item));
    EXPECT_GT(Maintenance::allocated(item), 70000 + 40 * 1000);
    EXPECT_EQ(Maintenance::allocated(item + QStringLiteral("/to-elsewhere")), 0);
    EXPECT_EQ(Maintenance::allocated(dir + QStringLiteral("/missing")), 0);
    EXPECT_EQ(Maintenance::allocated(dir + QStringLiteral("/elsewhere.bin")),
              findOracle(dir + QStringLiteral("/elsewhere.bin")));
}

// The housekeeping figures count what removing an item frees: a file with a hard link outside
// the item frees nothing while that link remains (a cache linked to a download, a log kept
// under a second name elsewhere), one whose links all lie inside frees its bytes once. Each
// entry, each group's total and the plan's safe figure agree with what the Trash measures
// for the same items.
TEST(MaintenanceSizes, FilesWithLinksOutsideAnItemFreeNothing) {
    const QString home = TestEnv::freshDir(QStringLiteral("linked-home"));
    const Maintenance::Places places = placesIn(home);
    const QString c = places.cache, downloads = home + QStringLiteral("/Downloads");
    // App cache "a": its own file and one that is also a download.
    writeFile(c + QStringLiteral("/a/own.bin"), randomBytes(50000, 1));
    writeFile(downloads + QStringLiteral("/setup.bin"), randomBytes(200000, 2));
    TestEnv::hardLink(downloads + QStringLiteral("/setup.bin"), c + QStringLiteral("/a/setup.bin"));
    // App cache "b": a file under two names inside it.
    writeFile(c + QStringLiteral("/b/one.bin"), randomBytes(80000, 3));
    ASSERT_TRUE(QDir().mkpath(c + QStringLiteral("/b/deep")));
    ASSERT_TRUE(QDir().mkpath(c + QStringLiteral("/uv")));
    TestEnv::hardLink(c + QStringLiteral("/b/one.bin"), c + QStringLiteral("/b/deep/two.bin"));
    // A cache file alone at the top, also kept in Documents: the item frees nothing and is
    // left out like an empty one.
    writeFile(home + QStringLiteral("/Documents/kept.bin"), randomBytes(90000, 4));
    TestEnv::hardLink(home + QStringLiteral("/Documents/kept.bin"), c + QStringLiteral("/kept.bin"));
    // A developer cache whose only file is linked from another developer cache: each item
    // alone keeps the other's link, so neither is counted.
    writeFile(c + QStringLiteral("/pip/wheel.bin"), randomBytes(60000, 5));
    TestEnv::hardLink(c + QStringLiteral("/pip/wheel.bin"), c + QStringLiteral("/uv/wheel.bin"));
    writeFile(c + QStringLiteral("/pip/index.bin"), randomBytes(10000, 6));
    // A log kept under a second name elsewhere.
    writeFile(places.state + QStringLiteral("/app/run.log"), randomBytes(30000, 7));
    TestEnv::hardLink(places.state + QStringLiteral("/app/run.log"), home + QStringLiteral("/run-copy.log"));
    writeFile(places.state + QStringLiteral("/app/old.log"), randomBytes(20000, 8));

    const auto bytes = [&](const char* below) {
        return TestEnv::allocatedBytes(home + QLatin1Char('/') + below);
    };
    EXPECT_EQ(Maintenance::freedBy(c + QStringLiteral("/a")), bytes(".cache/a/own.bin"));
    EXPECT_EQ(Maintenance::allocated(c + QStringLiteral("/a")),
              bytes(".cache/a/own.bin") + bytes("Downloads/setup.bin"));
    EXPECT_EQ(Maintenance::freedBy(c + QStringLiteral("/b")), bytes(".cache/b/one.bin"));
    EXPECT_EQ(Maintenance::freedBy(c + QStringLiteral("/kept.bin")), 0);
    EXPECT_EQ(Maintenance::freedBy(places.state + QStringLiteral("/app/run.log")), 0);

    Maintenance m(places);
    TestEnv::waitFor(m.refresh());
    QMap<QString, qint64> sizes;
    for (G g : {G::caches, G::developer, G::logs})
        for (const Maintenance::Entry& e : m.entries().value(g))
            sizes.insert(e.path.mid(home.size() + 1), e.size);
    EXPECT_EQ(sizes, (QMap<QString, qint64>{
                         {QStringLiteral(".cache/a"), bytes(".cache/a/own.bin")},
                         {QStringLiteral(".cache/b"), bytes(".cache/b/one.bin")},
                         {QStringLiteral(".cache/pip"), bytes(".cache/pip/index.bin")},
                         {QStringLiteral(".local/state/app/old.log"), bytes(".local/state/app/old.log")}}));
    // The figures agree with what moving each item alone to the Trash would free.
    for (G g : {G::caches, G::developer, G::logs}) {
        SCOPED_TRACE(Maintenance::rawValue(g).toStdString());
        qint64 freed = 0;
        for (const Maintenance::Entry& e : m.entries().value(g))
            freed += FreedSpace::measure({TrashItem{e.path, e.size}}).freedBytes();
        EXPECT_EQ(m.total(g), freed);
    }
    CleanupPlan plan;
    plan.m = &m;
    EXPECT_EQ(plan.safeBytes(), bytes(".cache/a/own.bin") + bytes(".cache/b/one.bin") +
                                    bytes(".cache/pip/index.bin") + bytes(".local/state/app/old.log"));
}

TEST_F(FixtureHome, RefreshStoresEveryGroupLargestFirstAndDoesNotOverlap) {
    Maintenance m(places);
    int changes = 0;
    QObject::connect(&m, &Maintenance::entriesChanged, [&] { ++changes; });
    TestEnv::BlockingGate gate;  // the first refresh is still running when the second comes
    QCoro::Task<void> first = m.refresh();
    EXPECT_TRUE(m.loading());
    QCoro::Task<void> second = m.refresh();
    EXPECT_TRUE(second.isReady());  // returned at once while the first runs
    gate.release();
    TestEnv::waitFor(std::move(first));
    EXPECT_FALSE(m.loading());
    EXPECT_EQ(m.entries().size(), 7);
    EXPECT_EQ(changes, 7);  // one per group, the empty savedState list too
    const QList<Maintenance::Entry> logs = m.entries().value(G::logs);
    ASSERT_EQ(logs.size(), 5);
    for (qsizetype i = 1; i < logs.size(); ++i) EXPECT_GE(logs[i - 1].size, logs[i].size);
    EXPECT_EQ(m.total(G::logs), [&] {
        qint64 s = 0;
        for (const auto& e : logs) s += e.size;
        return s;
    }());
    EXPECT_EQ(m.totalOf(QStringLiteral("logs")), m.total(G::logs));
    EXPECT_EQ(m.totalOf(QStringLiteral("nothing")), 0);
    EXPECT_TRUE(m.entries().contains(G::savedState));
}

TEST(MaintenancePlaces, XDGFoldersOnlyBelowOrBesideHome) {
    const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
    TestEnv::ScopedEnv cache("XDG_CACHE_HOME", QStringLiteral("/"));
    TestEnv::ScopedEnv config("XDG_CONFIG_HOME", QStringLiteral("relative/config"));
    TestEnv::ScopedEnv data("XDG_DATA_HOME", home + QStringLiteral("/elsewhere/data/"));
    TestEnv::ScopedEnv state("XDG_STATE_HOME", home);
    const Maintenance::Places p = Maintenance::Places::fromEnvironment();
    EXPECT_EQ(p.home, home);
    EXPECT_EQ(p.cache, home + QStringLiteral("/.cache"));
    EXPECT_EQ(p.config, home + QStringLiteral("/.config"));
    EXPECT_EQ(p.data, home + QStringLiteral("/elsewhere/data"));
    EXPECT_EQ(p.state, home + QStringLiteral("/.local/state"));
}

// The fault: "Developer tool caches" left out Go's module cache. It is where the go command
// keeps it: $GOMODCACHE, else the first folder of $GOPATH, else ~/go, each also as `go env -w`
// wrote it to Go's settings file ($GOENV, else ~/.config/go/env), the environment first; a
// relative path counts for nothing, as for the go command.
TEST(MaintenancePlaces, GoModuleCacheIsWhereTheGoCommandKeepsIt) {
    const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
    const QString config = TestEnv::freshDir(QStringLiteral("config"));
    const QString custom = TestEnv::freshDir(QStringLiteral("goenv")) + QStringLiteral("/env");
    TestEnv::ScopedEnv configHome("XDG_CONFIG_HOME", config);
    struct Case {
        const char* cache;    // $GOMODCACHE
        const char* path;     // $GOPATH
        const char* goenv;    // $GOENV
        const char* written;  // Go's settings file in the config folder
        QString expected;
    };
    const QString defaultCache = home + QStringLiteral("/go/pkg/mod");
    const Case cases[] = {
        {"", "", "", "", defaultCache},
        {"/srv/go/mods", "", "", "", QStringLiteral("/srv/go/mods")},
        {"/srv/go/mods/", "/opt/gopath", "", "GOMODCACHE=/f/mods\n", QStringLiteral("/srv/go/mods")},
        {"mods", "", "", "", defaultCache},
        {"", "/opt/gopath:/opt/other", "", "", QStringLiteral("/opt/gopath/pkg/mod")},
        {"", "relative:/opt/other", "", "", defaultCache},
        {"", "", "", "GOPROXY=direct\nGOMODCACHE=/f/mods\n", QStringLiteral("/f/mods")},
        {"", "", "", "GOPATH=/f/gopath\n", QStringLiteral("/f/gopath/pkg/mod")},
        {"", "/opt/gopath", "", "GOMODCACHE=/f/mods\n", QStringLiteral("/f/mods")},
        {"", "", "off", "GOMODCACHE=/f/mods\n", defaultCache},
        {"", "", "custom", "GOMODCACHE=/f/mods\n", QStringLiteral("/c/mods")},
    };
    TestEnv::writeFile(custom, QByteArray("GOMODCACHE=/c/mods\n"));
    for (const Case& c : cases) {
        TestEnv::ScopedEnv cache("GOMODCACHE", QString::fromUtf8(c.cache));
        TestEnv::ScopedEnv path("GOPATH", QString::fromUtf8(c.path));
        const QString goenv = QString::fromUtf8(c.goenv);
        TestEnv::ScopedEnv file("GOENV", goenv == QLatin1String("custom") ? custom : goenv);
        TestEnv::writeFile(config + QStringLiteral("/go/env"), QByteArray(c.written));
        const Maintenance::Places p = Maintenance::Places::fromEnvironment();
        const std::string label = std::string(c.cache) + " | " + c.path + " | " + c.goenv + " | " + c.written;
        EXPECT_EQ(p.goModules, c.expected) << label;
        const QList<Maintenance::NamedPath> rows = Maintenance::developerCaches(p);
        EXPECT_TRUE(rows.contains(Maintenance::NamedPath{QStringLiteral("Go module cache"), c.expected}))
            << label;
    }
}

// The group lists the module cache with its size; its modules' folders are read-only (0555, files
// 0444) as the go command makes them, and still the whole cache goes to the Trash as its owner
// moves it, and Empty Trash deletes it for good.
TEST(MaintenanceDeveloper, ListsGoModuleCacheWhoseReadOnlyModulesGoToTheTrashAndAway) {
    const QString home = TestEnv::freshDir(QStringLiteral("gohome"));
    const Maintenance::Places places = placesIn(home);
    const QString mods = places.goModules;
    TestEnv::goModule(mods + QStringLiteral("/github.com/org0/mod0@v1.0.0"));
    TestEnv::goModule(mods + QStringLiteral("/github.com/org0/mod0@v1.1.0"));
    TestEnv::writeFile(mods + QStringLiteral("/cache/download/github.com/org0/mod0/@v/v1.0.0.zip"),
                       randomBytes(30000, 8));
    const QList<Maintenance::Entry> listed = Maintenance::find(G::developer, places);
    ASSERT_EQ(pathsOf(listed, home), QStringList{QStringLiteral("go/pkg/mod")});
    EXPECT_EQ(listed[0].name, QStringLiteral("Go module cache"));
    EXPECT_EQ(listed[0].size, findOracle(mods));

    TestEnv::asPlainOwner([&] {
        for (const QString& module : {QStringLiteral("/github.com/org0/mod0@v1.0.0"), QString()}) {
            const Trash::Moved moved = FreedesktopTrash().moveToTrash(mods + module);
            ASSERT_FALSE(moved.error) << moved.error->toStdString();
            EXPECT_FALSE(QFileInfo::exists(mods + module));
            EXPECT_TRUE(Maintenance::removeForGood(moved.location)) << moved.location.toStdString();
            EXPECT_FALSE(QFileInfo::exists(moved.location));
        }
    });
}

// The caches the running application uses, where each library finds them: Qt's shader cache,
// Mesa's, fontconfig's and GStreamer's registry, beside its own folder. The clean-up's caches group offers
// none of them, while another application's cache beside them is offered.
TEST(MaintenanceOwnCaches, TheApplicationsCachesAreNeverOffered) {
    const QString cache = QDir::cleanPath(qEnvironmentVariable("XDG_CACHE_HOME"));
    ASSERT_FALSE(cache.isEmpty());
    const QStringList own = OwnCaches::folders();
    const QStringList expected{
        cache + QStringLiteral("/Plenko"), cache + QStringLiteral("/qtshadercache-") + QSysInfo::buildAbi(),
        cache + QStringLiteral("/mesa_shader_cache"), cache + QStringLiteral("/fontconfig"),
        cache + QStringLiteral("/gstreamer-1.0")};
    for (const QString& e : expected)
        EXPECT_TRUE(own.contains(e)) << e.toStdString() << " in " << own.join(", ").toStdString();
    for (const QString& e : expected) folderWithFile(e + QStringLiteral("/part"), 4000);
    folderWithFile(cache + QStringLiteral("/someapp"), 4000);
    const Maintenance::Places places = Maintenance::Places::fromEnvironment();
    const QList<Maintenance::Entry> offered = Maintenance::find(G::caches, places);
    QStringList paths;
    for (const Maintenance::Entry& e : offered) paths.append(e.path);
    EXPECT_TRUE(paths.contains(cache + QStringLiteral("/someapp"))) << paths.join(", ").toStdString();
    for (const QString& p : paths) EXPECT_FALSE(OwnCaches::holds(expected, p)) << p.toStdString();
    for (const QString& e : expected) QDir(e).removeRecursively();
    QDir(cache + QStringLiteral("/someapp")).removeRecursively();
}

// Mesa's folder: below its own variable when set (which older versions use as the cache
// itself), else below the XDG cache folder, else below ~/.cache.
TEST(MaintenanceOwnCaches, MesasFolderFollowsItsVariables) {
    const auto under = [](const QString& base) {
        return QStringList{base + QStringLiteral("/mesa_shader_cache"),
                           base + QStringLiteral("/mesa_shader_cache_sf"),
                           base + QStringLiteral("/mesa_shader_cache_db")};
    };
    const struct {
        const char* dir;
        const char* xdg;
        QStringList want;
    } cases[] = {
        {"/gl/cache/", "/x/cache",
         QStringList{QStringLiteral("/gl/cache")} + under(QStringLiteral("/gl/cache"))},
        {"", "/x/cache", under(QStringLiteral("/x/cache"))},
        {"relative", "also/relative", under(QStringLiteral("/h/.cache"))},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dir);
        EXPECT_EQ(OwnCaches::mesaFolders(QString::fromLatin1(k.dir), QString::fromLatin1(k.xdg),
                                         QStringLiteral("/h")),
                  k.want);
    }
    EXPECT_TRUE(OwnCaches::mesaFolders(QString(), QString(), QString()).isEmpty());
}

// GStreamer's registry: the file its variable names, else below the XDG cache folder, else
// below ~/.cache; GLib takes XDG_CACHE_HOME as it is, so a relative one names no folder here.
TEST(MaintenanceOwnCaches, GStreamersRegistryFollowsItsVariables) {
    const struct {
        const char* registry;
        const char* xdg;
        QStringList want;
    } cases[] = {
        {"/r/registry.bin", "/x/cache", {QStringLiteral("/r/registry.bin")}},
        {"", "/x/cache/", {QStringLiteral("/x/cache/gstreamer-1.0")}},
        {"", "", {QStringLiteral("/h/.cache/gstreamer-1.0")}},
        {"", "relative", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.registry + std::string(" ") + k.xdg);
        EXPECT_EQ(OwnCaches::gstreamerFolders(QString::fromLatin1(k.registry), QString::fromLatin1(k.xdg),
                                              QStringLiteral("/h")),
                  k.want);
    }
    EXPECT_TRUE(OwnCaches::gstreamerFolders(QString(), QString(), QString()).isEmpty());
}

// The trash group listed whatever the home trash's "files" led to: through a link, the items of
// another folder (which Empty Trash then offered, and failed on); in a folder someone else made
// there, their items. It lists only a "files" folder of this user's own.
TEST(MaintenanceTrash, AHomeTrashWhoseFilesIsALinkOrSomeoneElsesListsNothing) {
    const QString dir = TestEnv::freshDir(QStringLiteral("trash-group"));
    Maintenance::Places places;
    places.home = dir;
    places.data = dir + QStringLiteral("/data");
    const QString trash = places.data + QStringLiteral("/Trash");
    writeFile(dir + QStringLiteral("/elsewhere/notes.txt"), "notes");
    ASSERT_TRUE(QDir().mkpath(trash));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/elsewhere"), trash + QStringLiteral("/files")));
    EXPECT_TRUE(Maintenance::find(G::trash, places).isEmpty());

    ASSERT_TRUE(QFile::remove(trash + QStringLiteral("/files")));
    const QString item = writeFile(trash + QStringLiteral("/files/old.txt"), "old");
    const QList<Maintenance::Entry> own = Maintenance::find(G::trash, places);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own[0].path, item);
    if (::geteuid() != 0) GTEST_SKIP() << "giving the trash's files folder to someone else needs root";
    ASSERT_EQ(::lchown(QFile::encodeName(trash + QStringLiteral("/files")).constData(), ::getuid() + 1000,
                       gid_t(-1)),
              0);
    EXPECT_TRUE(Maintenance::find(G::trash, places).isEmpty());
}

// --- emptying the Trash

class EmptyTrash : public fake::StateTest {
  protected:
    // Moves a new file of `size` bytes named `name` into the home trash; its place there.
    QString trashed(const QString& name, qint64 size) {
        const QString path = writeFile(dir + QLatin1Char('/') + name, randomBytes(size, size));
        const Trash::Moved moved = FreedesktopTrash().moveToTrash(path);
        EXPECT_FALSE(moved.error);
        return moved.location;
    }
    QString infoOf(const QString& location) {
        return FreedesktopTrash::homeTrash() + QStringLiteral("/info/") + QFileInfo(location).fileName() +
               QStringLiteral(".trashinfo");
    }
    const Activity::Job& lastJob() { return app->activity()->jobs().front(); }
};

// Two items cannot be deleted (the remover refuses them: tests run as root, so permissions
// cannot make them stick). The toast counts only what went, the job ends failed and says how
// many stayed, and the deleted items leave no info file or folder-size line behind.
TEST_F(EmptyTrash, ReportsWhatCouldNotBeDeleted) {
    AppState& state = start();
    Maintenance* m = &app.root().maintenance();
    const QString a = trashed(QStringLiteral("a.bin"), 20000);
    const QString b = trashed(QStringLiteral("stuck-b.bin"), 30000);
    const QString c = trashed(QStringLiteral("stuck-c.bin"), 40000);
    // A folder with a read-only folder inside, as Go's module cache leaves them.
    writeFile(dir + QStringLiteral("/mod/pkg/x.go"), randomBytes(50000, 5));
    ::chmod(QFile::encodeName(dir + QStringLiteral("/mod/pkg")).constData(), 0555);
    const Trash::Moved mod = FreedesktopTrash().moveToTrash(dir + QStringLiteral("/mod"));
    ASSERT_FALSE(mod.error);
    const QString sizes = FreedesktopTrash::homeTrash() + QStringLiteral("/directorysizes");
    writeFile(sizes, "50000 1700000000000 mod\n4096 1700000000000 other%20folder\n");

    m->setRemover([](const QString& path) {
        return !path.contains(QStringLiteral("stuck")) && Maintenance::removeForGood(path);
    });
    TestEnv::waitFor(m->refresh());
    ASSERT_EQ(m->entries().value(G::trash).size(), 4);
    const qint64 freedBytes = Maintenance::allocated(a) + Maintenance::allocated(mod.location);

    TestEnv::waitFor(m->emptyTrash(*state.activity(), *state.notices()));
    EXPECT_FALSE(m->emptyingTrash());
    EXPECT_EQ(lastJob().title, QStringLiteral("Emptying Trash"));
    EXPECT_EQ(lastJob().icon, QStringLiteral("trash.slash"));
    EXPECT_EQ(lastJob().state, Activity::State::failed);
    EXPECT_EQ(lastJob().detail, Fmt::bytes(freedBytes) + QStringLiteral(" freed · 2 couldn't be deleted"));
    ASSERT_TRUE(state.toast());
    EXPECT_EQ(state.toast()->text,
              QStringLiteral("Emptied the Trash · ") + Fmt::bytes(freedBytes) + QStringLiteral(" freed"));
    EXPECT_EQ(state.toast()->undoBatch, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(mod.location));
    EXPECT_FALSE(QFileInfo::exists(infoOf(a)));
    EXPECT_FALSE(QFileInfo::exists(infoOf(mod.location)));
    EXPECT_TRUE(QFileInfo::exists(infoOf(b)));
    EXPECT_EQ(TestEnv::readFile(sizes), QByteArray("4096 1700000000000 other%20folder\n"));
    // The list is read again after deleting: only the two that stayed.
    QStringList left;
    for (const auto& e : m->entries().value(G::trash)) left.append(e.path);
    left.sort();
    EXPECT_EQ(left, (QStringList{b, c}));
}

// The fault: whatever the trash list held was deleted. A path outside the home trash's files
// folder counts as failed and stays on disk.
TEST_F(EmptyTrash, DeletesOnlyItemsOfTheHomeTrash) {
    AppState& state = start();
    Maintenance* m = &app.root().maintenance();
    const QString inTrash = trashed(QStringLiteral("x.bin"), 10000);
    const QString planted = writeFile(dir + QStringLiteral("/planted.txt"), randomBytes(10000, 1));
    const QString nested =
        writeFile(FreedesktopTrash::homeTrash() + QStringLiteral("/files/box/in.txt"), "x");
    m->setEntries({{G::trash,
                    {Maintenance::entry(inTrash), Maintenance::entry(planted), Maintenance::entry(nested),
                     Maintenance::entry(dir + QStringLiteral("/../") + QFileInfo(dir).fileName() +
                                        QStringLiteral("/planted.txt"))}}});
    TestEnv::waitFor(m->emptyTrash(*state.activity(), *state.notices()));
    EXPECT_FALSE(QFileInfo::exists(inTrash));
    EXPECT_TRUE(QFileInfo::exists(planted));
    EXPECT_TRUE(QFileInfo::exists(nested));
    EXPECT_TRUE(lastJob().detail.endsWith(QStringLiteral(" · 3 couldn't be deleted")));
}

TEST_F(EmptyTrash, NothingToEmptyOrAlreadyEmptying) {
    AppState& state = start();
    Maintenance* m = &app.root().maintenance();
    TestEnv::waitFor(m->emptyTrash(*state.activity(), *state.notices()));  // no list yet
    m->setEntries({{G::trash, {}}});
    TestEnv::waitFor(m->emptyTrash(*state.activity(), *state.notices()));
    EXPECT_TRUE(app->activity()->jobs().isEmpty());
    EXPECT_FALSE(state.toast());

    const QString item = trashed(QStringLiteral("y.bin"), 10000);
    m->setEntries({{G::trash, {Maintenance::entry(item)}}});
    QCoro::Task<void> first = m->emptyTrash(*state.activity(), *state.notices());
    EXPECT_TRUE(m->emptyingTrash());
    // The fault: a second request during the first reported every item as failed.
    QCoro::Task<void> second = m->emptyTrash(*state.activity(), *state.notices());
    EXPECT_TRUE(second.isReady());
    TestEnv::waitFor(std::move(first));
    EXPECT_EQ(app->activity()->jobs().size(), 1);
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_FALSE(QFileInfo::exists(item));
}

}  // namespace

// The one clean-up every scan's roots pass through.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include "ScanLocation.h"
#include "TestMain.h"

namespace {

TEST(ScanLocation, Normalized) {
    const std::pair<QStringList, QStringList> cases[] = {
        {{}, {}},
        {{"/home/u/"}, {"/home/u"}},
        {{"/"}, {"/"}},
        {{"/", "/home/u", "/srv"}, {"/"}},  // everything lies inside "/"
        {{"/home/u/b", "/home/u", "/home/u/"}, {"/home/u"}},
        {{"/home/ux", "/home/u"}, {"/home/u", "/home/ux"}},  // a name prefix is not a parent
        {{"/srv/b", "/data/x", "/srv/a"}, {"/data/x", "/srv/a", "/srv/b"}},
        {{"/srv//"}, {"/srv/"}},  // only one trailing "/" is dropped
    };
    for (const auto& [roots, expected] : cases)
        EXPECT_EQ(ScanLocation::normalized(roots), expected) << roots.join(QLatin1Char(' ')).toStdString();
}

QStringList ids(const QList<ScanLocation>& list) {
    QStringList out;
    for (const ScanLocation& l : list) out.append(l.id);
    return out;
}

// The user's folders come from user-dirs.dirs: renamed ones are followed, one set to the home
// folder and one that does not exist are left out, and so are the places Linux does not have.
TEST(ScanLocation, PresetsFollowTheUserFoldersThatExist) {
    const QString home = QDir::homePath();
    TestEnv::writeFile(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/user-dirs.dirs"),
                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                       "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n"
                       "XDG_PICTURES_DIR=\"$HOME/\"\n"
                       "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
                       "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    for (const char* name : {"Schreibtisch", "Dokumente", "Filme", "Musik"})
        ASSERT_TRUE(QDir(home).mkpath(QString::fromLatin1(name)));
    // The programs' data and caches are the XDG folders; the test's own may exist already.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir(data).removeRecursively();
    QDir(cache).removeRecursively();
    const QList<ScanLocation> presets = ScanLocation::presets();
    EXPECT_EQ(ids(presets), (QStringList{"home", "desktop", "documents", "movies", "music", "mac"}));
    EXPECT_EQ(presets[1].path, home + QStringLiteral("/Schreibtisch"));
    EXPECT_EQ(presets[3].title, QStringLiteral("Videos"));
    EXPECT_EQ(presets[0].note, QStringLiteral("All your files, including everything below"));
    EXPECT_FALSE(presets[1].note.has_value());

    // A folder made later shows at the next use.
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Gone")));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(cache));
    const QList<ScanLocation> later = ScanLocation::presets();
    EXPECT_EQ(ids(later), (QStringList{"home", "desktop", "documents", "downloads", "movies", "music",
                                       "library", "caches", "mac"}));
    EXPECT_EQ(later[6].path, data);
    EXPECT_EQ(later[6].title, QStringLiteral("App data"));
    EXPECT_EQ(later[7].path, cache);
    EXPECT_EQ(later[7].title, QStringLiteral("Caches"));
    // No preset points at a folder of another system's home layout.
    for (const ScanLocation& l : later)
        EXPECT_FALSE(l.path.contains(QLatin1String("/Library"))) << l.path.toStdString();
}

TEST(ScanLocation, CoveredReturnsTheEarliestRootThatHoldsThePath) {
    const QString home = QStringLiteral("/home/u");
    struct Case {
        QStringList roots;
        QString path;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{home}, "/home/u/Desktop", home},
        {{home, "/home/u/Desktop"}, "/home/u/Desktop", home},    // selected and still covered
        {{"/home/u/Desktop"}, "/home/u/Desktop", std::nullopt},  // itself does not count
        {{"/home/u/Documents", "/", home}, "/home/u/Documents/x", "/home/u/Documents"},
        {{"/"}, "/home/u", "/"},
        {{"/x/Foo"}, "/x/Foobar", std::nullopt},
        {{}, home, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanLocation::covered(c.roots, c.path), c.expected) << c.path.toStdString();
}

TEST(ScanLocation, PickerEditsKeepTheUsersOrder) {
    const QList<ScanLocation> presets = {
        {"home", "Home folder", "house", "/home/u", {}},
        {"downloads", "Downloads", "arrow.down.circle", "/home/u/Downloads", {}}};
    const QStringList roots{"/srv/a", "/home/u", "/srv/b"};
    EXPECT_EQ(ScanLocation::custom(roots, presets), (QStringList{"/srv/a", "/srv/b"}));
    EXPECT_EQ(ScanLocation::toggled(roots, "/home/u"), (QStringList{"/srv/a", "/srv/b"}));
    EXPECT_EQ(ScanLocation::toggled(roots, "/home/u/Downloads"),
              (QStringList{"/srv/a", "/home/u", "/srv/b", "/home/u/Downloads"}));
    EXPECT_EQ(ScanLocation::removed({"/a", "/b", "/a"}, "/a"), QStringList{"/b"});
    EXPECT_TRUE(ScanLocation::removed({"/a"}, "/a").isEmpty());
    // An added folder already listed is not added twice; a preset's folder turns that preset on.
    const QStringList added = ScanLocation::added(roots, {"/srv/b", "/home/u/Downloads", "/opt"});
    EXPECT_EQ(added, (QStringList{"/srv/a", "/home/u", "/srv/b", "/home/u/Downloads", "/opt"}));
    EXPECT_EQ(ScanLocation::custom(added, presets), (QStringList{"/srv/a", "/srv/b", "/opt"}));
}

TEST(ScanLocation, HomeIsShownAsTilde) {
    const QString home = QStringLiteral("/home/u");
    EXPECT_EQ(ScanLocation::abbreviated(home, home), QStringLiteral("~"));
    EXPECT_EQ(ScanLocation::abbreviated("/home/u/Documents", home), QStringLiteral("~/Documents"));
    EXPECT_EQ(ScanLocation::abbreviated("/home/user", home), QStringLiteral("/home/user"));
    EXPECT_EQ(ScanLocation::abbreviated("/srv", home), QStringLiteral("/srv"));
}

}  // namespace

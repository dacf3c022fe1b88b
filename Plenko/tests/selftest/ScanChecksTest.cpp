// The self-test's check of the scan-location presets against the folders of the home it runs in.
#include <gtest/gtest.h>

#include <QDir>

#include "ScanLocation.h"
#include "SelfTest.h"
#include "TestMain.h"

namespace {

// The check wanted a Downloads preset, which exists only where the folder does: in a fresh home
// without one the self-test failed with an empty reason. A missing user folder is a normal home.
TEST(SelfTestPresets, PassOnWhatTheHomeHasAndNameWhatTheyLookedFor) {
    const QString home = TestEnv::freshDir(QStringLiteral("home"));
    const TestEnv::ScopedEnv homeEnv("HOME", home);
    const TestEnv::ScopedEnv config("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    const TestEnv::ScopedEnv data("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    const TestEnv::ScopedEnv cache("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    for (const char* folder : {"Documents", "Music"})
        ASSERT_TRUE(QDir(home).mkpath(QString::fromLatin1(folder)));
    SelfTest::checks().clear();

    const QList<ScanLocation> presets = ScanLocation::presets();
    SelfTest::presetChecks(presets);
    ASSERT_EQ(SelfTest::checks().size(), 1);
    const SelfTest::Check passed = SelfTest::checks().first();
    EXPECT_TRUE(passed.ok) << passed.detail.toStdString();
    EXPECT_EQ(passed.name, QStringLiteral("presets exist for Home and the user folders on disk"));

    // A list that leaves out a folder on disk and offers one that is not there fails, naming
    // both, and every place it looked for.
    QList<ScanLocation> wrong;
    for (const ScanLocation& p : presets)
        if (p.id != QLatin1String("documents")) wrong.append(p);
    for (const ScanLocation& p : ScanLocation::places())
        if (p.id == QLatin1String("downloads")) wrong.append(p);
    SelfTest::presetChecks(wrong);
    ASSERT_EQ(SelfTest::checks().size(), 2);
    const SelfTest::Check failed = SelfTest::checks().last();
    EXPECT_FALSE(failed.ok);
    for (const char* part :
         {"Documents at ~/Documents: on disk, yet no preset",
          "Downloads at ~/Downloads: a preset, yet not on disk",
          "Looked for Home folder at ~ (on disk), Desktop at ~/Desktop, Documents at ~/Documents (on disk), "
          "Downloads at ~/Downloads, Pictures & Photos at ~/Pictures, Videos at ~/Videos, Music at ~/Music "
          "(on "
          "disk)"})
        EXPECT_TRUE(failed.detail.contains(QString::fromUtf8(part))) << part << "\n"
                                                                     << failed.detail.toStdString();
}

// A user folder set to the home folder itself, "$HOME/" as well as "$HOME", is no place of its
// own: the check neither wants a preset for it nor takes the home's for it.
TEST(SelfTestPresets, AUserFolderSetToTheHomeIsNotSet) {
    const QString home = TestEnv::freshDir(QStringLiteral("home"));
    const TestEnv::ScopedEnv homeEnv("HOME", home);
    const TestEnv::ScopedEnv config("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    const TestEnv::ScopedEnv data("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    const TestEnv::ScopedEnv cache("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    TestEnv::writeFile(
        home + QStringLiteral("/.config/user-dirs.dirs"),
        "XDG_PICTURES_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Musik")));
    SelfTest::checks().clear();

    SelfTest::presetChecks(ScanLocation::presets());
    ASSERT_EQ(SelfTest::checks().size(), 1);
    const SelfTest::Check check = SelfTest::checks().first();
    EXPECT_TRUE(check.ok) << check.detail.toStdString();
    SelfTest::presetChecks({});
    const QString detail = SelfTest::checks().last().detail;
    for (const char* part :
         {"Pictures & Photos at (not set)", "Videos at (not set)", "Music at ~/Musik (on disk)"})
        EXPECT_TRUE(detail.contains(QString::fromUtf8(part))) << part << "\n" << detail.toStdString();
}

}  // namespace

// The settings table and the readers that take their defaults from it: a fresh installation,
// values of the wrong type, and launch switches that are never written back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include "OnboardingModel.h"
#include "SettingsKeys.h"
#include "StateFixture.h"

namespace fake {
namespace {

TEST(SettingsKeys, EachKeyOnceWithADefaultOfItsType) {
    QSet<QString> seen;
    for (const SettingsKeys::Key& k : SettingsKeys::all()) {
        EXPECT_FALSE(seen.contains(k.key)) << k.key.toStdString();
        seen.insert(k.key);
        // Keys without a default are checked for uniqueness only.
        if (!k.fallback.isValid()) continue;
        switch (k.type) {
            case SettingsKeys::Type::boolean:
                EXPECT_EQ(k.fallback.typeId(), QMetaType::Bool) << k.key.toStdString();
                break;
            case SettingsKeys::Type::integer:
                // Integer defaults have to be stored as 64-bit values; a plain int in the table
                // has a different type id and fails here.
                EXPECT_EQ(k.fallback.typeId(), QMetaType::LongLong) << k.key.toStdString();
                break;
            case SettingsKeys::Type::textList:
                EXPECT_EQ(k.fallback.typeId(), QMetaType::QStringList) << k.key.toStdString();
                break;
            default:
                break;
        }
    }
    EXPECT_EQ(SettingsKeys::fallback(QStringLiteral("roots")).toStringList(), QStringList{QDir::homePath()});
    // An unknown key gives an invalid QVariant, which a caller can tell apart from a default of
    // false or zero.
    EXPECT_FALSE(SettingsKeys::fallback(QStringLiteral("noSuchKey")).isValid());
}

class Keys : public StateTest {};

TEST_F(Keys, AFreshInstallationReadsTheTablesDefaults) {
    AppState& s = start();
    ScanSettings* scan = s.scanSettings();
    EXPECT_EQ(scan->roots(), QStringList{QDir::homePath()});
    EXPECT_EQ(scan->includeHidden(), SettingsKeys::boolFallback(QStringLiteral("includeHidden")));
    // The line above compares with the table; this one fixes the actual values, so a changed
    // default in the table is noticed too.
    EXPECT_TRUE(scan->includeHidden() && scan->oneFilesystem() && scan->readLastUsed() && scan->findDupes());
    EXPECT_EQ(scan->dupMinKB(), 4);
    EXPECT_FALSE(scan->ilvoAuto());
    EXPECT_TRUE(scan->visionAuto());
    EXPECT_TRUE(Activity::keepAwakeEnabled(store()));
    EXPECT_TRUE(s.showOnboarding());
    OnboardingModel guide;
    guide.setAppState(&s);
    EXPECT_EQ(guide.step(), 0);
}

TEST_F(Keys, ValuesOfTheWrongTypeReadAsTheDefault) {
    // Stored before start, so the application finds the wrong types when it first reads its
    // settings. The text "12" isn't converted to a number: the result is the default 4.
    store().set(QStringLiteral("dupMinKB"), QStringLiteral("12"));
    store().set(QStringLiteral("keepAwake"), QStringLiteral("no"));
    AppState& s = start();
    EXPECT_EQ(s.scanSettings()->dupMinKB(), 4);
    EXPECT_TRUE(Activity::keepAwakeEnabled(store()));
}

TEST_F(Keys, AutoScanYesScansSkipsTheGuideAndIsNotWritten) {
    // The fake core needs its reply before start, since the launch switch begins a scan during it.
    fake::script({fake::record("running")});
    AppState& s = start({QStringLiteral("-autoScan"), QStringLiteral("YES")});
    EXPECT_FALSE(s.showOnboarding());
    {
        // The fake core's state is shared with its own thread, so it is read under its lock. The
        // inner block releases the lock before the calls below.
        QMutexLocker l(&fake::state().lock);
        EXPECT_EQ(fake::state().scanOptions.size(), 1u);
    }
    s.scanSettings()->setFindDupes(false);  // a write of the settings file
    // Brings the change to disk before the file is read back.
    store().sync();
    QFile file(dir + QStringLiteral("/settings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Shows that the file was really written; otherwise the missing launch keys below would prove
    // nothing.
    EXPECT_TRUE(stored.contains("findDupes"));
    for (const SettingsKeys::Key& k : SettingsKeys::all())
        if (k.use == SettingsKeys::Use::launch) {
            // Searching with the quotes matches a whole key name, not a part of a longer one.
            EXPECT_FALSE(stored.contains('"' + k.key.toUtf8() + '"')) << k.key.toStdString();
        }
}

}  // namespace
}  // namespace fake

// The reduce-motion setting: the portal's value in its wrappings, the Plenko setting as the
// fallback, and the desktop's value winning once the portal has told it.
#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QSignalSpy>

#include "Defaults.h"
#include "ReduceMotion.h"
#include "TestMain.h"

TEST(ReduceMotionTest, PortalValuesInTheirWrappings) {
    const QVariant once = QVariant::fromValue(QDBusVariant(false));
    const QVariant twice = QVariant::fromValue(QDBusVariant(once));
    EXPECT_EQ(ReduceMotion::animationsFromPortal(QVariant(true)), std::optional<bool>(true));
    EXPECT_EQ(ReduceMotion::animationsFromPortal(once), std::optional<bool>(false));
    EXPECT_EQ(ReduceMotion::animationsFromPortal(twice), std::optional<bool>(false));
    EXPECT_EQ(ReduceMotion::animationsFromPortal(QVariant(QStringLiteral("false"))), std::nullopt);
    EXPECT_EQ(ReduceMotion::animationsFromPortal(QVariant()), std::nullopt);
}

TEST(ReduceMotionTest, TheSettingUntilTheDesktopTells) {
    const QString dir = TestEnv::freshDir(QStringLiteral("motion"));
    Defaults defaults(dir + QStringLiteral("/settings.json"), {QStringLiteral("plenko")});
    ReduceMotion motion(defaults, false);
    QSignalSpy changed(&motion, &ReduceMotion::reducedChanged);
    EXPECT_FALSE(motion.reduced()) << "off by default";
    defaults.set(QStringLiteral("reduceMotion"), true);
    EXPECT_TRUE(motion.reduced());

    // The desktop's setting wins over Plenko's once known; a value of another type is ignored.
    motion.takePortalValue(QVariant::fromValue(QDBusVariant(true)));
    EXPECT_FALSE(motion.reduced());
    EXPECT_EQ(changed.count(), 1);
    motion.takePortalValue(QVariant(QStringLiteral("no")));
    EXPECT_FALSE(motion.reduced());
    motion.takePortalValue(QVariant(false));
    EXPECT_TRUE(motion.reduced());
    EXPECT_EQ(changed.count(), 2);
    motion.takePortalValue(QVariant(false));
    EXPECT_EQ(changed.count(), 2) << "no change, no signal";
}

// The application started where there is no display (a console, ssh without X forwarding): it
// ends at once with one line that says a display is needed, where Qt alone aborts with a long
// text about reinstalling the application.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "TestMain.h"

TEST(NoDisplay, AStartWithoutADisplaySaysSoInOneLineAndEnds) {
    const QString home = TestEnv::freshDir(QStringLiteral("home"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("PLENKO_INSTANCE_DIR"), home + QStringLiteral("/instances"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PLENKO_BIN), QStringList());
    ASSERT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
    ASSERT_TRUE(p.waitForFinished(60000)) << "it kept running without a display";
    const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << said.toStdString();
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Plenko needs a display"))) << said.toStdString();
}

/*
 * Checks how the desktop's automatic proxy settings are read from three sources: a KDE
 * configuration file, the auto_proxy environment variable and GNOME's GSettings. Each source
 * answers with the same kind of map: a discovery flag, a script flag with its URL, or nothing when
 * there is no automatic setup. The KDE and environment cases compare that map directly. The GNOME
 * cases compare it in a child process, which reports the outcome through its exit code.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "SystemProxy.h"
#include "TestMain.h"

namespace {

using SystemProxy::configKey, SystemProxy::configURLKey, SystemProxy::discoveryKey;

// Maps are compared whole, so a result that also carried a script key would not match.
const QVariantMap discovery{{QString(discoveryKey), 1}};

QVariantMap script(const QString& url) {
    return {{QString(configKey), 1}, {QString(configURLKey), url}};
}

TEST(SystemProxy, KdeProxyTypes) {
    const QString dir = TestEnv::freshDir(QStringLiteral("kde"));
    struct Case {
        QByteArray file;
        QVariantMap expected;
    };
    // Type 3 means discovery and type 2 a script, even with the URL written before the type. A
    // manual proxy (1) and none (0) both give an empty map, as does a type in another group.
    const Case cases[] = {
        {"[Proxy Settings]\nProxyType=3\n", discovery},
        {"[Proxy Settings]\nProxy Config Script=http://wpad.example.org/wpad.dat\nProxyType=2\n",
         script(QStringLiteral("http://wpad.example.org/wpad.dat"))},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy:3128\n", {}},
        {"[Proxy Settings]\nProxyType=0\n", {}},
        {"[Other]\nProxyType=3\n", {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString file = TestEnv::writeFile(dir + QStringLiteral("/kioslaverc%1").arg(i++), c.file);
        EXPECT_EQ(SystemProxy::kde(file), c.expected) << c.file.constData();
    }
    EXPECT_TRUE(SystemProxy::kde(dir + QStringLiteral("/missing")).isEmpty());
}

TEST(SystemProxy, TheAutoProxyVariableNamesAScript) {
    QProcessEnvironment env;
    EXPECT_TRUE(SystemProxy::environment(env).isEmpty());
    // A variable that is set but empty counts as not set.
    env.insert(QStringLiteral("auto_proxy"), QString());
    EXPECT_TRUE(SystemProxy::environment(env).isEmpty());
    env.insert(QStringLiteral("auto_proxy"), QStringLiteral("http://wpad/wpad.dat"));
    EXPECT_EQ(SystemProxy::environment(env), script(QStringLiteral("http://wpad/wpad.dat")));
}

// GSettings reads its schemas and backend once per process, so each case runs in a child
// process of its own, with the environment set before GLib looks.
void gnomeCase(const QByteArray& keyfile, const QVariantMap& expected, bool schemas = true) {
    const QString config = TestEnv::freshDir(QStringLiteral("gnome"));
    const QString empty = TestEnv::freshDir(QStringLiteral("noschemas"));
    // The keyfile backend looks for its file at this path below XDG_CONFIG_HOME.
    TestEnv::writeFile(config + QStringLiteral("/glib-2.0/settings/keyfile"), keyfile);
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // GLib searches all three places for schemas, so each must be cut off for the schema to be
    // missing.
    if (!schemas) {
        qputenv("XDG_DATA_DIRS", QFile::encodeName(empty));
        qputenv("XDG_DATA_HOME", QFile::encodeName(empty));
        qunsetenv("GSETTINGS_SCHEMA_DIR");
    }
    const QVariantMap got = SystemProxy::gnome();
    // The parent sees only the exit status, so the comparison has to travel in it.
    std::exit(got == expected ? 0 : 1);
}

TEST(SystemProxyDeathTest, GnomeModesThroughGSettings) {
    // This style runs the test binary afresh for each child instead of only forking, so no GLib
    // state comes along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(gnomeCase("[system/proxy]\nmode='auto'\nautoconfig-url=''\n", discovery),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(gnomeCase("[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.example.org/wpad.dat'\n",
                          script(QStringLiteral("http://wpad.example.org/wpad.dat"))),
                testing::ExitedWithCode(0), "");
    // The script URL is left over from another mode and must be ignored in manual mode.
    EXPECT_EXIT(gnomeCase("[system/proxy]\nmode='manual'\nautoconfig-url='http://wpad/x'\n", {}),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(gnomeCase("", {}), testing::ExitedWithCode(0), "") << "the schema's default is no proxy";
}

TEST(SystemProxyDeathTest, WithoutTheSchemaThereIsNoSettingAndNoAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The keyfile does ask for auto, yet the result must be empty. GLib aborts when settings are
    // opened for a missing schema, and a child killed that way would not exit with 0.
    EXPECT_EXIT(gnomeCase("[system/proxy]\nmode='auto'\n", {}, false), testing::ExitedWithCode(0), "");
}

}  // namespace

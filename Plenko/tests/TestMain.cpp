#include "TestMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef PLENKO_TEST_GUI
#include <QGuiApplication>
#endif
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_root;

}  // namespace

namespace TestEnv {

QString root() {
    return g_root->path();
}

QString freshDir(const QString& name) {
    static std::atomic<int> counter{0};
    const QString dir = root() + QLatin1String("/") + name + QLatin1String("-") + QString::number(++counter);
    QDir().mkpath(dir);
    return dir;
}

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

}  // namespace TestEnv

int main(int argc, char** argv) {
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1String("/plenko-test-XXXXXX"));
    if (!g_root->isValid()) return 2;
    const QString home = g_root->path() + QLatin1String("/home");
    const QByteArray h = home.toUtf8();
    const std::pair<const char*, QByteArray> vars[] = {
        {"HOME", h},
        {"XDG_DATA_HOME", h + "/.local/share"},
        {"XDG_CACHE_HOME", h + "/.cache"},
        {"XDG_CONFIG_HOME", h + "/.config"},
        {"TZ", "UTC"},
        {"LC_ALL", "en_US.UTF-8"},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    for (const auto& [name, value] : vars) setenv(name, value.constData(), 1);
    tzset();
    QDir().mkpath(home);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

#ifdef PLENKO_TEST_GUI
    // Windows are drawn in memory, by the software renderer, the same on every machine.
    setenv("QT_QUICK_BACKEND", "software", 0);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    g_root.reset();
    return rc;
}

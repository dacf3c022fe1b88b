// Tools: a tool is found in the fixed folders in their order, only when this user may run it,
// and children get those folders in front of the inherited PATH.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestMain.h"
#include "Tools.h"

namespace {

void writeTool(const QString& path, QFile::Permissions permissions) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(permissions));
}

TEST(ToolsTest, FindsExecutableFilesInFolderOrder) {
    const QString local = QDir::homePath() + QStringLiteral("/.local/bin");
    // A tool of our own in ~/.local/bin comes before the system's /usr/bin/env.
    writeTool(local + QStringLiteral("/env"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(Tools::find(QStringLiteral("env")), std::optional<QString>(local + QStringLiteral("/env")));
    // Not executable: the next folder's tool.
    writeTool(local + QStringLiteral("/env"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(Tools::find(QStringLiteral("env")), std::optional<QString>(QStringLiteral("/usr/bin/env")));
    ASSERT_TRUE(QFile::remove(local + QStringLiteral("/env")));
    // A folder of that name is no tool.
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/plenko-no-such-tool")));
    EXPECT_EQ(Tools::find(QStringLiteral("plenko-no-such-tool")), std::nullopt);
    EXPECT_EQ(Tools::find(QString()), std::nullopt);
    EXPECT_EQ(Tools::find(QStringLiteral("../bin/env")), std::nullopt);
}

TEST(ToolsTest, SearchPathPutsTheToolFoldersFirst) {
    const QString front = QStringLiteral("/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:") +
                          QDir::homePath() + QStringLiteral("/.local/bin:");
    {
        TestEnv::ScopedEnv env("PATH", QStringLiteral("/opt/x:/usr/bin"));
        EXPECT_EQ(Tools::searchPath(), front + QStringLiteral("/opt/x:/usr/bin"));
    }
    const QByteArray saved = qgetenv("PATH");
    qunsetenv("PATH");
    const QString without = Tools::searchPath();
    qputenv("PATH", saved);
    EXPECT_EQ(without, front + QStringLiteral("/usr/bin:/bin"));
}

}  // namespace

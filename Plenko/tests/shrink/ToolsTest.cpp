// Tools: a tool is found in the fixed folders in their order, only when this user may run it,
// and children get those folders in front of the inherited PATH. Running children, with
// generated scripts: the messages of failures, streams and descriptors, a chatty child, Stop
// for a child and its own child, a child that ignores SIGTERM, and the digests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <string>

#include "CoreError.h"
#include "StopFlag.h"
#include "TestMain.h"
#include "Tools.h"

namespace {

// A shell script `name` in a fresh folder, executable; gives its path.
QString script(const QString& name, const QByteArray& body) {
    const QString path = TestEnv::freshDir(QStringLiteral("tools")) + QLatin1Char('/') + name;
    TestEnv::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The message run() fails with, or "<succeeded>".
QString runMessage(const QString& tool, const QStringList& args = {}) {
    try {
        Tools::run(tool, args);
        return QStringLiteral("<succeeded>");
    } catch (const CoreError& e) {
        return e.message();
    }
}

QString cancellableMessage(const QString& tool, std::shared_ptr<StopFlag> stop) {
    try {
        TestEnv::waitFor(Tools::runCancellable(tool, {}, std::move(stop)));
        return QStringLiteral("<succeeded>");
    } catch (const CoreError& e) {
        return e.message();
    }
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Whether `pid` runs: killed, it is at most a zombie until whoever adopted it reaps it.
bool runs(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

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

TEST(ToolsTest, RunFailsWithTheEndOfTheTrimmedErrorOutput) {
    struct Case {
        QByteArray body;
        QString message;
    } cases[] = {
        {"printf '   it broke\\n' >&2; exit 1", QStringLiteral("it broke")},
        {"exit 2", QStringLiteral("tool failed")},
        {"printf '  \\n\\n ' >&2; exit 2", QStringLiteral("tool failed")},
        {"head -c 700 /dev/zero | tr '\\0' e >&2; head -c 300 /dev/zero | tr '\\0' f >&2; exit 3",
         QString(300, QLatin1Char('f'))},
        {"echo chatter >&2; exit 0", QStringLiteral("<succeeded>")},
        {"kill -9 $$", QStringLiteral("tool failed")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runMessage(script(QStringLiteral("tool"), c.body)), c.message) << c.body.constData();
    // A program that cannot be started fails with the system's reason.
    EXPECT_NE(runMessage(QDir::homePath() + QStringLiteral("/no-such-tool")), QStringLiteral("<succeeded>"));
}

TEST(ToolsTest, ChildrenGetTheirStreamsTheSearchPathAndNoOtherDescriptors) {
    // A descriptor without close-on-exec, as a library may leave one (the index, the
    // keep-awake lock), must not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(::dup2(leaky, 57), 57);
    const QString tool = script(QStringLiteral("env-report"),
                                "[ -e /proc/self/fd/57 ] && echo leaked || echo clean\n"
                                "echo \"$LC_ALL\"\necho \"$PATH\"\ncat\necho \"in:$1\" >&2; exit 4");
    const QList<QByteArray> lines = Tools::output(tool, {QStringLiteral("a b;c")}).split('\n');
    ::close(57);
    ::close(leaky);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "clean");
    EXPECT_EQ(lines[1], "C");  // what output() reads is parsed
    EXPECT_TRUE(lines[2].startsWith(Tools::searchPath().toUtf8())) << lines[2].constData();
    EXPECT_EQ(lines.size(), 4);  // cat read the null device; the exit status is not looked at

    // run(): the given file as standard input, the argument as one word.
    const QString input =
        TestEnv::writeFile(QDir::homePath() + QStringLiteral("/input.txt"), "from the file");
    const QString echo = script(QStringLiteral("echo-in"), "cat >&2; echo \" [$1]\" >&2; exit 1");
    try {
        Tools::run(echo, {QStringLiteral("x y")}, std::nullopt, input);
        ADD_FAILURE() << "run() succeeded";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("from the file [x y]"));
    }
    // An input file that cannot be opened starts nothing.
    const QString marker = QDir::homePath() + QStringLiteral("/started");
    const QString touch = script(QStringLiteral("touch"), "touch \"" + marker.toUtf8() + "\"");
    EXPECT_THROW(Tools::run(touch, {}, std::nullopt, QDir::homePath() + QStringLiteral("/missing")),
                 CoreError);
    EXPECT_FALSE(QFileInfo::exists(marker));
    Tools::run(touch, {});
    EXPECT_TRUE(QFileInfo::exists(marker));
}

// The programs the application starts read the user's files by name (ffmpeg, the encoders): each
// read moved the file's access time, and putting it back changed its status-change time. A child
// gets the library that opens with O_NOATIME preloaded, ahead of what LD_PRELOAD held.
TEST(ToolsTest, AChildsReadsLeaveTheAccessAndChangeTimes) {
    const QString file =
        TestEnv::writeFile(QDir::homePath() + QStringLiteral("/photo.jpg"), QByteArray(8192, 'x'));
    const QByteArray local = QFile::encodeName(file);
    struct statvfs vfs {};
    if (::statvfs(local.constData(), &vfs) == 0 && (vfs.f_flag & ST_NOATIME))
        GTEST_SKIP() << "mounted noatime";
    // Opened before its last change: a relatime mount moves the time at the next read.
    const time_t now = ::time(nullptr);
    const timespec old[2] = {{now - 500 * 86400, 0}, {now - 400 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local.constData(), old, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(local.constData(), &before), 0);
    const char* held = std::getenv("LD_PRELOAD");
    const std::string kept = held ? held : "";
    ::setenv("LD_PRELOAD", "libm.so.6", 1);
    const QString reader = script(QStringLiteral("reader"), "echo \"$LD_PRELOAD\"; cat \"$1\" | wc -c");
    const QList<QByteArray> lines = Tools::output(reader, {file}).split('\n');
    if (held)
        ::setenv("LD_PRELOAD", kept.c_str(), 1);
    else
        ::unsetenv("LD_PRELOAD");
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(":libm.so.6") && lines[0].contains("libplenko-noatime.so"))
        << lines[0].constData();
    EXPECT_EQ(lines[1].trimmed(), "8192");
    struct stat after {};
    ASSERT_EQ(::stat(local.constData(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// The fault this guards against: a child that writes more to its error output than a pipe
// holds blocks until someone reads it, and a run that only reads at the end never ends.
TEST(ToolsTest, TenMegabytesOfErrorOutputNeverBlock) {
    const QString tool = script(QStringLiteral("chatty"),
                                "head -c 10000000 /dev/zero | tr '\\0' x >&2; echo ' the end' >&2; exit 1");
    QElapsedTimer clock;
    clock.start();
    const QString message = runMessage(tool);
    EXPECT_EQ(message.size(), 300);
    EXPECT_TRUE(message.endsWith(QStringLiteral("xx the end"))) << message.right(20).toStdString();
    const QString stoppable = cancellableMessage(tool, std::make_shared<StopFlag>());
    EXPECT_EQ(stoppable, message);
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST(ToolsTest, StopEndsTheChildAndTheProgramsItStarted) {
    const QString pidFile = QDir::homePath() + QStringLiteral("/grandchild.pid");
    const QString tool =
        script(QStringLiteral("parent"), "sleep 60 &\necho $! > \"" + pidFile.toUtf8() + "\"\nwait\nexit 0");
    auto stop = std::make_shared<StopFlag>();
    QTimer::singleShot(300, [stop] { stop->set(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(cancellableMessage(tool, stop), QStringLiteral("Stopped"));
    EXPECT_LT(clock.elapsed(), 1500);
    const pid_t grandchild = pid_t(TestEnv::readFile(pidFile).trimmed().toInt());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(QTest::qWaitFor([grandchild] { return !alive(grandchild); }, 2000));

    // Ending on its own: done, or the trimmed error text.
    EXPECT_EQ(cancellableMessage(script(QStringLiteral("ok"), "exit 0"), std::make_shared<StopFlag>()),
              QStringLiteral("<succeeded>"));
    EXPECT_EQ(cancellableMessage(script(QStringLiteral("bad"), "echo ' no ' >&2; exit 1"),
                                 std::make_shared<StopFlag>()),
              QStringLiteral("no"));
    // A flag set before the child ended counts even when it then exits 0.
    auto early = std::make_shared<StopFlag>();
    early->set();
    EXPECT_EQ(cancellableMessage(script(QStringLiteral("quick"), "exit 0"), early),
              QStringLiteral("Stopped"));
}

// The fault: what a child started and left running when it ended on its own went on with no
// parent, and with no one to end it once the application ended. It ends with the child, for a
// blocking run, a stoppable one and a run that reads the output.
TEST(ToolsTest, WhatAChildLeavesRunningEndsWithIt) {
    const QString pidFile = QDir::homePath() + QStringLiteral("/left.pid");
    const QString tool =
        script(QStringLiteral("leaves"), "sleep 60 &\necho $! > \"" + pidFile.toUtf8() + "\"\nexit 0");
    const std::function<void()> ways[] = {
        [&] { Tools::run(tool, {}); },
        [&] {
            EXPECT_EQ(cancellableMessage(tool, std::make_shared<StopFlag>()), QStringLiteral("<succeeded>"));
        },
        [&] { Tools::output(tool, {}); },
    };
    for (const auto& run : ways) {
        QFile::remove(pidFile);
        run();
        const pid_t left = pid_t(TestEnv::readFile(pidFile).trimmed().toInt());
        ASSERT_GT(left, 0);
        EXPECT_TRUE(QTest::qWaitFor([left] { return !runs(left); }, 10000)) << "still runs: " << left;
    }
}

// The fault: a child that ignores SIGTERM kept its job running for ever after Stop.
TEST(ToolsTest, AChildIgnoringTerminationIsKilled) {
    const QString tool = script(QStringLiteral("stubborn"), "trap '' TERM\nsleep 60\nexit 0");
    auto stop = std::make_shared<StopFlag>();
    QTimer::singleShot(200, [stop] { stop->set(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(cancellableMessage(tool, stop), QStringLiteral("Stopped"));
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_LT(clock.elapsed(), 6000);
}

TEST(ToolsTest, Digests) {
    const QString empty = TestEnv::writeFile(QDir::homePath() + QStringLiteral("/empty"), QByteArray());
    EXPECT_EQ(Tools::digest(empty)->toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Tools::digest(QDir::homePath() + QStringLiteral("/missing")), std::nullopt);
    // Over several 1 MiB pieces and a partial one.
    const QByteArray bytes = TestEnv::randomBytes((3 << 20) + 12345, 7);
    const QString big = TestEnv::writeFile(QDir::homePath() + QStringLiteral("/big"), bytes);
    const QByteArray expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    EXPECT_EQ(Tools::digest(big), expected);
    EXPECT_EQ(Tools::digestOfOutput(QStringLiteral("/bin/cat"), {big}), expected);
    EXPECT_EQ(Tools::digestOfOutput(script(QStringLiteral("abc"), "printf abc"), {})->toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Tools::digestOfOutput(script(QStringLiteral("fails"), "printf abc; exit 1"), {}), std::nullopt);
    EXPECT_EQ(Tools::digestOfOutput(QDir::homePath() + QStringLiteral("/no-such-tool"), {}), std::nullopt);
}

TEST(ToolsTest, MissingToolTextsNameTheInstaller) {
    const QString local = QDir::homePath() + QStringLiteral("/.local/bin");
    Tools::overrideFolders(QStringList{local});
    EXPECT_EQ(
        Tools::missingText(QStringLiteral("cjxl"), QStringLiteral("jpeg-xl"), QStringLiteral("libjxl-tools")),
        QStringLiteral("cjxl not found. Install it with: sudo apt install libjxl-tools"));
    writeTool(local + QStringLiteral("/brew"), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(
        Tools::missingText(QStringLiteral("cjxl"), QStringLiteral("jpeg-xl"), QStringLiteral("libjxl-tools")),
        QStringLiteral("cjxl not found. Install it with: brew install jpeg-xl"));
    Tools::overrideFolders(std::nullopt);
    QFile::remove(local + QStringLiteral("/brew"));
}

}  // namespace

// A scan killed during its walk left its row "running", and the next start of the application
// said nothing of it: the folders it had not reached stayed out of the index without a word.
// The next start now says on Home that the last scan was interrupted, with the way to scan again,
// and the line goes once a scan has finished. Pictures: InterruptedScanTest-home-1120.png and
// -1024.png.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTest>
#include <string>
#include <vector>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "ScanRun.h"

extern char** environ;

namespace {

using namespace QuickProbe;

class InterruptedScan : public appwindows::AppWindowTest {};

// Starts the test's scan process over `root` on the index at `db`, its walk held at the folder
// "hold": returns its id once it says so, or -1.
pid_t heldScan(const QString& db, const QString& root) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    int go[2];
    if (::pipe(go) != 0) return -1;
    ::fcntl(go[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{SCAN_PROCESS, db.toStdString(), root.toStdString(), std::to_string(go[0]),
                                  "hold"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, SCAN_PROCESS, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(go[0]);
    ::close(go[1]);
    ::close(out[1]);
    char said[5] = {};
    const bool held = spawned == 0 && ::read(out[0], said, 4) == 4 && std::string(said) == "held";
    ::close(out[0]);
    if (!held && spawned == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return held ? pid : -1;
}

}  // namespace

TEST_F(InterruptedScan, TheNextStartSaysTheLastScanWasInterrupted) {
    const QString home = QDir::homePath();
    TestEnv::writeFile(home + QStringLiteral("/Documents/notes.txt"), TestEnv::randomBytes(3000, 1));
    app->state().scanRun()->start(QStringList{home});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "overviewContent")->isVisible(); }, 20000));
    EXPECT_FALSE(find(window, "interruptedLine")->isVisible());

    // Another process scans ~/big2 and is killed in its walk.
    for (int i = 0; i < 30; ++i)
        TestEnv::writeFile(home + QStringLiteral("/big2/%1.bin").arg(i), TestEnv::randomBytes(500, i));
    TestEnv::writeFile(home + QStringLiteral("/big2/hold/inside.bin"), TestEnv::randomBytes(500, 99));
    const QString index = app->state().core()->indexPath();
    const pid_t scan = heldScan(index, home + QStringLiteral("/big2"));
    ASSERT_GT(scan, 0) << "the scan process did not reach its walk";
    ASSERT_EQ(::kill(scan, SIGKILL), 0);
    ASSERT_EQ(::waitpid(scan, nullptr, 0), scan);

    // The next start.
    app.reset();
    root.reset();
    startApp();
    QQuickItem* line = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            line = find(window, "interruptedLine");
            return line && line->isVisible();
        },
        20000));
    EXPECT_EQ(text(find(window, "interruptedText")),
              QStringLiteral("The last scan, of ~/big2, was interrupted before it finished: what it had not "
                             "reached yet is missing from the index. Scan again to bring it up to date."));
    const QSize size = window->size();
    for (const QSize shown : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, shown));
        save(window, QStringLiteral("InterruptedScanTest-home-%1.png").arg(shown.width()));
    }
    ASSERT_TRUE(resizeTo(window, size));

    // Scan Again: once a scan has finished, the line goes.
    click(window, find(window, "scanAgainButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !find(window, "interruptedLine")->isVisible(); }, 20000));
    EXPECT_FALSE(app->state().error().has_value()) << app->state().errorText().toStdString();
}

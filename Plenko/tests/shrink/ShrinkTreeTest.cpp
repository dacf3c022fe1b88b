// Every process an encode starts, however deep, ends with the tool that runs it: plenko-shrink
// re-packs a tar archive (bsdtar, which runs xz in turn), is killed with SIGKILL once xz runs,
// and each process below it must end. The test adopts the orphans, so that it sees how each
// of them ended: killed, not left to finish its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>

#include "TestMain.h"
#include "Tools.h"

namespace {

struct TreeProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    QByteArray start;        // the start time of /proc/PID/stat, which tells a reused id
    QByteArray program;      // the first word of its command line
    bool isWatcher = false;  // the group watcher of the tool's children

    bool isXz() const { return program.endsWith("/xz") || program == "xz"; }
};

// Field `n` (1-based, after the name) of /proc/PID/stat; empty once the process is gone.
QByteArray treeStatField(pid_t pid, int n) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = f.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return {};
    // After the name come the state (field 3) and the rest.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return n - 3 < fields.size() ? fields[n - 3] : QByteArray();
}

// Everything below `pid`, children before grandchildren.
QList<TreeProcess> treeDescendants(pid_t pid) {
    QList<TreeProcess> out;
    QList<pid_t> parents{pid};
    while (!parents.isEmpty()) {
        const pid_t parent = parents.takeFirst();
        const QString tasks = QStringLiteral("/proc/%1/task").arg(parent);
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
            if (!f.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& id : f.readAll().split(' ')) {
                if (id.trimmed().isEmpty()) continue;
                TreeProcess p;
                p.pid = pid_t(id.trimmed().toInt());
                p.parent = parent;
                p.start = treeStatField(p.pid, 22);
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.pid));
                if (cmdline.open(QIODevice::ReadOnly)) {
                    const QList<QByteArray> words = cmdline.readAll().split('\0');
                    p.program = words.front();
                    p.isWatcher = words.contains("plenko-group-watch");
                }
                out.append(p);
                parents.append(p.pid);
            }
        }
    }
    return out;
}

// Pseudo-random words: compressible, yet slow enough for xz at its highest level to run for a
// few seconds.
QByteArray treeWords(int bytes, unsigned seed) {
    static const char* const vocabulary[] = {"delta", "orbit", "pixel", "cedar",  "amber", "quartz", "lumen",
                                             "fjord", "nylon", "vapor", "tundra", "sable", "ember"};
    QByteArray out;
    out.reserve(bytes + 16);
    unsigned x = seed;
    while (out.size() < bytes) {
        x = x * 1103515245u + 12345u;
        out += vocabulary[(x >> 16) % 13];
        out += (x >> 8) % 11 == 0 ? '\n' : ' ';
        out += QByteArray::number((x >> 4) % 1000);
    }
    return out;
}

// Adopts the orphans of the processes this test starts, so that it can see how they end.
struct AdoptingTree {
    AdoptingTree() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptingTree() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

enum class Watcher { left, killedFirst };

// Re-packs a tar archive with plenko-shrink, kills the tool with SIGKILL once xz runs (its group
// watcher first, when asked) and checks that every process below the tool ends, killed.
void killDuringArchiveEncode(Watcher watcher) {
    const std::optional<QString> bsdtar = Tools::find(QStringLiteral("bsdtar"));
    if (!bsdtar || !Tools::find(QStringLiteral("xz"))) GTEST_SKIP() << "needs bsdtar and xz";
    const QString dir = TestEnv::freshDir(QStringLiteral("tree"));
    const QString content = TestEnv::freshDir(QStringLiteral("tree-content"));
    for (unsigned i = 0; i < 3; ++i)
        TestEnv::writeFile(content + QStringLiteral("/part%1.txt").arg(i), treeWords(8'000'000, i + 1));
    const QString archive = dir + QStringLiteral("/backup.tar");
    Tools::run(*bsdtar,
               {QStringLiteral("-cf"), archive, QStringLiteral("-C"), content, QStringLiteral("--"),
                QStringLiteral("part0.txt"), QStringLiteral("part1.txt"), QStringLiteral("part2.txt")});
    const QByteArray before = TestEnv::readFile(archive);

    const AdoptingTree adoptingTree;
    QProcess p;
    p.start(QStringLiteral(PLENKO_SHRINK_TOOL),
            {QStringLiteral("--db"), TestEnv::root() + QStringLiteral("/tree.sqlite"),
             QStringLiteral("-docOutput"), QStringLiteral("replace"), QStringLiteral("-docArchive"),
             QStringLiteral("tarXz"), QStringLiteral("--"), archive});
    ASSERT_TRUE(p.waitForStarted());
    const pid_t tool = pid_t(p.processId());
    QList<TreeProcess> below;
    // Once xz runs, wherever it is in the tree.
    const auto xzRuns = [&] {
        below = treeDescendants(tool);
        return std::any_of(below.cbegin(), below.cend(), [](const TreeProcess& d) { return d.isXz(); });
    };
    (void)QTest::qWaitFor([&] { return xzRuns() || p.state() == QProcess::NotRunning; }, 120000);
    ASSERT_TRUE(xzRuns()) << p.readAllStandardOutput().toStdString()
                          << p.readAllStandardError().toStdString();
    // xz is held stopped, so that it cannot end by itself once bsdtar above it is gone and its
    // input ends: only a kill ends it, however slow the machine is.
    for (const TreeProcess& d : below)
        if (d.isXz()) ::kill(d.pid, SIGSTOP);
    if (watcher == Watcher::killedFirst) {
        const auto first =
            std::find_if(below.cbegin(), below.cend(), [](const TreeProcess& d) { return d.isWatcher; });
        ASSERT_NE(first, below.cend()) << "no group watcher below the tool";
        const pid_t killed = first->pid;
        ::kill(killed, SIGKILL);
        // Given the time to notice, and to start another watcher if that is its way.
        (void)QTest::qWaitFor(
            [&] {
                const QList<TreeProcess> now = treeDescendants(tool);
                return std::any_of(now.cbegin(), now.cend(),
                                   [&](const TreeProcess& d) { return d.isWatcher && d.pid != killed; });
            },
            10000);
        xzRuns();
    }
    ::kill(tool, SIGKILL);
    ASSERT_TRUE(p.waitForFinished(-1));

    // The processes of the encode: the child of the tool that xz runs under, and all below it.
    QSet<pid_t> encode;
    for (const TreeProcess& d : below)
        if (d.isXz()) {
            pid_t at = d.pid;
            for (;;) {
                encode.insert(at);
                const auto up = std::find_if(below.cbegin(), below.cend(),
                                             [&](const TreeProcess& e) { return e.pid == at; });
                if (up == below.cend() || up->parent == tool) break;
                at = up->parent;
            }
        }
    for (const TreeProcess& d : below)
        if (encode.contains(d.parent)) encode.insert(d.pid);

    for (const TreeProcess& d : below) {
        SCOPED_TRACE(d.program.toStdString() + " " + std::to_string(d.pid));
        int status = 0;
        bool reaped = false;
        // Adopted by this test once its parent is gone, and reaped here; one reaped by another
        // parent is gone from /proc (or its id is someone else's).
        const auto gone = [&] {
            if (::waitpid(d.pid, &status, WNOHANG) == d.pid) return reaped = true;
            return treeStatField(d.pid, 22) != d.start;
        };
        const bool ended = QTest::qWaitFor(gone, 20000);
        EXPECT_TRUE(ended) << "still runs";
        if (ended && reaped && encode.contains(d.pid)) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "it " << TestEnv::howItEnded(status) << ", not by the kill";
        }
        if (!ended) {  // not left behind, stopped, by a failed run
            ::kill(d.pid, SIGKILL);
            (void)QTest::qWaitFor(gone, 20000);
        }
    }
    EXPECT_EQ(TestEnv::readFile(archive), before);
}

TEST(ShrinkTree, EveryProcessOfAnArchiveEncodeEndsWhenTheToolIsKilled) {
    killDuringArchiveEncode(Watcher::left);
}

// The fault: with the group watcher killed first, a later SIGKILL of the tool left xz running,
// its parent gone: nothing was left to end bsdtar's group. The tool notices its watcher's end
// and starts another, told of the groups running then.
TEST(ShrinkTree, EveryProcessOfAnArchiveEncodeEndsWhenTheToolIsKilledAfterItsWatcher) {
    killDuringArchiveEncode(Watcher::killedFirst);
}

}  // namespace

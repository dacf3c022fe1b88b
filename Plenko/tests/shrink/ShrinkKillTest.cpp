// A replace killed at each step of its placing, through plenko-shrink on a big log file in the
// test's home, then the next start's recovery: before the result is in place the original is
// back where it was (from the Trash when it had gone there) and no hidden result is left; once
// in place, the result is recorded in the History and the Trash log, so that its undo brings
// the original back. No killed run's folder is left in the private temporary folder. Paths
// after "--" are paths, whatever they start with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstring>
#include <string>

#include "Activity.h"
#include "Core.h"
#include "Defaults.h"
#include "EditItem.h"
#include "FileMove.h"
#include "PrivateTemp.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "TestMain.h"

namespace {

// About 11 MB of log lines: big enough for the text encoder, and quick to compress.
QByteArray logLines() {
    QByteArray bytes;
    for (int i = 0; bytes.size() < 11'000'000; ++i)
        bytes += "2026-01-02 12:00:00 worker " + QByteArray::number(i % 97) + " handled request " +
                 QByteArray::number(i) + " in " + QByteArray::number(i % 13) + " ms\n";
    return bytes;
}

using TestEnv::howItEnded;

// A process's state letter and parent as /proc has them ("state S, parent 1"), or "gone".
std::string procState(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return "gone";
    // After the name in parentheses: the state, then the parent's id.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2) return "unreadable";
    return "state " + fields[0].toStdString() + ", parent " + fields[1].toStdString();
}

// Runs plenko-shrink over `path` as a replace, killing it at `step`; the exit it had. `said`
// gets how it ended and what it wrote.
QProcess::ExitStatus shrinkKilledAt(const QString& db, const QString& path, const char* step,
                                    std::string* said) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PLENKO_SHRINK_KILL_AT"), QString::fromLatin1(step));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PLENKO_SHRINK_TOOL), {QStringLiteral("--db"), db, QStringLiteral("-docOutput"),
                                                 QStringLiteral("replace"), QStringLiteral("--"), path});
    // No bound of its own: xz at its highest level over 11 MB takes its time on a loaded
    // machine, and ctest's time-out ends a run that hangs.
    EXPECT_TRUE(p.waitForFinished(-1)) << "plenko-shrink: " << p.errorString().toStdString();
    *said = (p.exitStatus() == QProcess::CrashExit ? "was killed"
                                                   : "exited with " + std::to_string(p.exitCode())) +
            "; it wrote:\n" + p.readAllStandardOutput().toStdString() +
            p.readAllStandardError().toStdString();
    return p.exitStatus();
}

QStringList hidden(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".corvane-*")}, QDir::Files | QDir::Hidden);
}

QStringList runFolders() {
    const std::optional<QString> temp = PrivateTemp::diskFolder();
    if (!temp) return {QStringLiteral("no private folder")};
    return QDir(*temp).entryList({QStringLiteral("shrink-*"), QStringLiteral(".shrink-*")},
                                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

QList<EditItem> history() {
    nlohmann::json batches = {{"op", "edit_batches"}};
    QList<EditItem> out;
    for (const EditBatch& b : TestEnv::waitFor(Core::shared().query<QList<EditBatch>>(std::move(batches)))) {
        nlohmann::json request = {{"op", "edit_items"}, {"batch", b.batch.toStdString()}};
        out += TestEnv::waitFor(Core::shared().query<QList<EditItem>>(std::move(request)));
    }
    return out;
}

TEST(ShrinkKill, AReplaceKilledAtEachStepIsSettledByTheNextStart) {
    const QString db = TestEnv::root() + QStringLiteral("/index.sqlite");
    Core::shared().open(db);
    const QByteArray bytes = logLines();
    for (const char* step : {"staging", "trashing", "placing", "placed"}) {
        SCOPED_TRACE(step);
        const QString dir = TestEnv::freshDir(QString::fromLatin1(step));
        const QString log = TestEnv::writeFile(dir + QStringLiteral("/server.log"), bytes);
        std::string said;
        ASSERT_EQ(shrinkKilledAt(db, log, step, &said), QProcess::CrashExit)
            << "plenko-shrink was to be killed at \"" << step << "\" but " << said;
        const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(runFolders().size(), 1)
            << "run folders the killed run left: " << testing::PrintToString(runFolders());

        TestEnv::waitFor(ShrinkEngine::recover(&Core::shared()));
        EXPECT_TRUE(runFolders().isEmpty())
            << "run folders left after the recovery: " << testing::PrintToString(runFolders());
        EXPECT_TRUE(hidden(dir).isEmpty())
            << "hidden results left after the recovery: " << testing::PrintToString(hidden(dir));
        const QList<EditItem> recorded = history();
        QStringList recordedOriginals;
        for (const EditItem& item : recorded) recordedOriginals += item.original;
        if (QByteArray(step) != "placed") {
            // Not yet in place: the original is back, nothing else is there or recorded.
            EXPECT_EQ(TestEnv::readFile(log), bytes)
                << "the original is not back; the kill left " << testing::PrintToString(left);
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                      QStringList{QStringLiteral("server.log")})
                << "the kill left " << testing::PrintToString(left);
            EXPECT_TRUE(recorded.isEmpty())
                << "recorded edits of " << testing::PrintToString(recordedOriginals);
            continue;
        }
        // In place: recorded, and its undo brings the original back from the Trash.
        EXPECT_FALSE(QFileInfo::exists(log))
            << "the original is still there; the kill left " << testing::PrintToString(left);
        ASSERT_EQ(recorded.size(), 1) << "recorded edits of " << testing::PrintToString(recordedOriginals);
        const EditItem& item = recorded[0];
        EXPECT_EQ(item.original, log);
        EXPECT_EQ(FileMove::parentOf(item.output), dir);
        EXPECT_TRUE(QFileInfo::exists(item.output));
        ASSERT_TRUE(item.trashed.has_value());
        EXPECT_EQ(TestEnv::readFile(*item.trashed), bytes);

        shrinktest::NoKeepAwake keepAwake;
        Defaults defaults(dir + QStringLiteral("/settings.json"), QStringList{});
        Activity activity(keepAwake, defaults);
        QStringList alerts;
        TestEnv::waitFor(ShrinkEngine::undo(recorded, shrinktest::realUndoLinks(&activity, &alerts)));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(TestEnv::readFile(log), bytes);
        EXPECT_FALSE(QFileInfo::exists(item.output));
    }
}

// The running xz processes that `pid` started (from any of its threads).
QList<pid_t> compressorsOf(pid_t pid) {
    QByteArray ids;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (f.open(QIODevice::ReadOnly)) ids += f.readAll() + ' ';
    }
    QList<pid_t> out;
    for (const QByteArray& id : ids.split(' ')) {
        QFile cmdline(QStringLiteral("/proc/") + QString::fromLatin1(id.trimmed()) +
                      QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').front().endsWith("/xz"))
            out.append(pid_t(id.trimmed().toInt()));
    }
    return out;
}

// Adopts the orphans of the processes this test starts, so that it can see how they end.
struct Adopting {
    Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The fault: quitting or killing a shrink left its encoder running with parent 1, and its work
// file in the private temporary folder. However the tool ends, the encoder ends with it; at a
// SIGTERM its work files go too, and the original stays as it was.
TEST(ShrinkKill, TheEncoderEndsWithTheToolThatRunsIt) {
    const QString db = TestEnv::root() + QStringLiteral("/ends.sqlite");
    Core::shared().open(db);
    const QByteArray bytes = logLines();
    const Adopting adopting;
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        const QString dir = TestEnv::freshDir(QStringLiteral("ends%1").arg(signal));
        const QString log = TestEnv::writeFile(dir + QStringLiteral("/server.log"), bytes);
        QProcess p;
        p.start(QStringLiteral(PLENKO_SHRINK_TOOL), {QStringLiteral("--db"), db, QStringLiteral("-docOutput"),
                                                     QStringLiteral("replace"), QStringLiteral("--"), log});
        ASSERT_TRUE(p.waitForStarted());
        QList<pid_t> encoders;
        // Once the compressor runs.
        (void)QTest::qWaitFor(
            [&] {
                encoders = compressorsOf(pid_t(p.processId()));
                return !encoders.isEmpty() || p.state() == QProcess::NotRunning;
            },
            120000);
        const pid_t tool = pid_t(p.processId());
        ASSERT_FALSE(encoders.isEmpty())
            << "plenko-shrink " << (p.state() == QProcess::NotRunning ? "ended" : "runs")
            << " without having started xz; it wrote:\n"
            << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
        ::kill(tool, signal);
        ASSERT_TRUE(p.waitForFinished(-1))
            << "plenko-shrink " << tool << ": " << p.errorString().toStdString();
        const std::string toolEnded =
            "plenko-shrink " + std::to_string(tool) + ", sent signal " + std::to_string(signal) + ", " +
            (p.exitStatus() == QProcess::CrashExit ? std::string("was killed by it")
                                                   : "exited with " + std::to_string(p.exitCode()));
        for (const pid_t encoder : encoders) {
            int status = 0;
            // Adopted by this test once its parent is gone, and reaped here.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return ::waitpid(encoder, &status, WNOHANG) == encoder; }, 120000))
                << "xz " << encoder << " outlived the tool that ran it: " << toolEnded
                << ", and 120 s later xz is " << procState(encoder);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "xz " << encoder << " " << howItEnded(status) << " after " << toolEnded
                << ": it was to be killed along with it";
        }
        EXPECT_EQ(TestEnv::readFile(log), bytes) << toolEnded;
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("server.log")})
            << toolEnded;
        if (signal == SIGTERM) {
            EXPECT_TRUE(runFolders().isEmpty())
                << "run folders left after " << toolEnded << ": " << testing::PrintToString(runFolders());
        } else {
            // The next start removes what a killed run left.
            TestEnv::waitFor(ShrinkEngine::recover(&Core::shared()));
            EXPECT_TRUE(runFolders().isEmpty())
                << "run folders left after the recovery: " << testing::PrintToString(runFolders());
        }
    }
}

TEST(ShrinkKill, PathsAfterTheEndOfTheOptionsAreShrunkWhateverTheirNames) {
    const QString db = TestEnv::root() + QStringLiteral("/names.sqlite");
    const QString dir = TestEnv::freshDir(QStringLiteral("names"));
    const QByteArray bytes = logLines();
    QStringList names{QStringLiteral("-rf.log"), QStringLiteral("--db.log"), QStringLiteral("-docOutput")};
    QStringList args{QStringLiteral("--db"), db, QStringLiteral("-docOutput"), QStringLiteral("beside"),
                     QStringLiteral("--")};
    for (const QString& name : names) {
        // Relative, as a shell gives them: the tool runs in the folder.
        TestEnv::writeFile(
            dir + QLatin1Char('/') + name + (name.endsWith(QLatin1String(".log")) ? "" : ".log"), bytes);
    }
    names[2] += QStringLiteral(".log");
    args += names;
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(PLENKO_SHRINK_TOOL), args);
    ASSERT_TRUE(p.waitForFinished(-1));  // bounded by ctest's time-out, as above
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    for (const QString& name : names) {
        EXPECT_TRUE(
            out.contains(QStringLiteral("done\t") + dir + QLatin1Char('/') + name + QLatin1Char('\t')))
            << name.toStdString() << "\n"
            << out.toStdString();
        EXPECT_EQ(TestEnv::readFile(dir + QLatin1Char('/') + name), bytes);  // beside: the original stays
    }
}

}  // namespace

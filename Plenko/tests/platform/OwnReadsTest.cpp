// The notes of the application's own reads (AccessTime::noteOwnRead) beside a second process:
// both appended, and over 4 MiB both wrote "own-reads.new" and renamed it over the notes, so one
// could rename the other's half-written file, and the lines appended between a trim's read and
// its rename went with the file renamed over. Two real processes now append and trim at once,
// and what is left of each one's lines is the newest of them, whole and without a gap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <map>

#include "AccessTime.h"
#include "TestMain.h"

namespace {

constexpr int kLinesEach = 3000;  // a trim or two at the start of a round, and none after
constexpr int kRounds = 12;
constexpr long long kSeconds = 1700000000;

// The line the notes get for read `i` of writer `writer`.
QByteArray lineOf(int writer, int i) {
    return QByteArray::number(writer) + ' ' + QByteArray::number(i) + ' ' + QByteArray::number(kSeconds + i) +
           " 999999999";
}

void noteReads(int writer, int count) {
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        st.st_dev = dev_t(writer);
        st.st_ino = ino_t(i);
        st.st_atim = {time_t(kSeconds + i), 999999999};
        AccessTime::noteOwnRead(st);
    }
}

// Runs two writer processes at once, each noting `kLinesEach` reads; false when one failed.
bool runTwoWriters() {
    int start[2];
    if (::pipe(start) != 0) return false;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        if (writers[w] < 0) return false;
        if (writers[w] == 0) {
            ::close(start[1]);
            char go;
            if (::read(start[0], &go, 1) != 1) ::_exit(3);
            noteReads(w + 1, kLinesEach);
            ::_exit(0);
        }
    }
    ::close(start[0]);
    // Both start at once.
    const bool released = ::write(start[1], "gg", 2) == 2;
    ::close(start[1]);
    bool ok = released;
    for (const pid_t pid : writers) {
        int status = 0;
        ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

}  // namespace

TEST(OwnReads, TwoProcessesAppendingAndTrimmingAtOnceLoseNoLine) {
    const QString data = TestEnv::freshDir(QStringLiteral("ownreads"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Plenko")));
    const TestEnv::ScopedEnv env("XDG_DATA_HOME", data);
    const QString notes = data + QStringLiteral("/Plenko/own-reads");
    // Notes of an earlier run (writer 0), a few lines short of the size that trims them: both
    // writers cross it together, and each round's trims keep every line the two wrote.
    QByteArray earlier;
    for (int i = 0; earlier.size() < (4 << 20) - 600; ++i) earlier += lineOf(0, i) + '\n';
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        {
            QFile f(notes);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(earlier), earlier.size());
        }
        ASSERT_TRUE(runTwoWriters()) << "a writer failed";

        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        ASSERT_TRUE(all.endsWith('\n'));
        // Per writer, its reads left, in order.
        std::map<int, std::vector<int>> left;
        for (const QByteArray& line : all.chopped(1).split('\n')) {
            const QByteArrayList words = line.split(' ');
            ASSERT_EQ(words.size(), 4) << "a torn line: " << line.toStdString();
            const int writer = words[0].toInt(), i = words[1].toInt();
            ASSERT_EQ(line, lineOf(writer, i)) << "a torn line";
            left[writer].push_back(i);
        }
        ASSERT_LT(all.size(), earlier.size()) << "the notes were not trimmed";
        // The earlier notes lose their older half, the two writers nothing.
        for (int w = 0; w <= 2; ++w) {
            SCOPED_TRACE(w);
            const std::vector<int>& reads = left[w];
            ASSERT_FALSE(reads.empty());
            for (size_t k = 1; k < reads.size(); ++k)
                ASSERT_EQ(reads[k], reads[k - 1] + 1) << "lines lost after read " << reads[k - 1];
            if (w > 0) {
                EXPECT_EQ(reads.front(), 0);
                EXPECT_EQ(reads.back(), kLinesEach - 1);
            }
        }
        EXPECT_FALSE(QFile::exists(notes + QStringLiteral(".new")));
    }
}

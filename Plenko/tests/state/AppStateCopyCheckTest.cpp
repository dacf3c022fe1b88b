// Extra copies of identical files over the real core and the real Trash: each is compared with
// the copy that stays right before it goes, and one that no longer holds its bytes stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <algorithm>

#include "Activity.h"
#include "AppState.h"
#include "CleanupPlan.h"
#include "Core.h"
#include "Fmt.h"
#include "RealApp.h"
#include "TestMain.h"
#include "TrashActions.h"
#include "VisualAnalyzer.h"

namespace {

// Overwrites `length` bytes at `at` inside the file, then puts its modification time back, as a
// tag editor that keeps the file's time does: its length and time stay, its change time moves.
void writeInPlace(const QString& path, qint64 at, qint64 length) {
    const QByteArray local = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(local.constData(), &before), 0) << path.toStdString();
    const int fd = ::open(local.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path.toStdString();
    const QByteArray bytes = TestEnv::randomBytes(length, 77);
    ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(at)), ssize_t(bytes.size()));
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, local.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(local.constData(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The extra copies a clean-up of "Extra copies of identical files" moved though they had been
// written in place since the scan, under their old length and modification time (or though the
// copy that stays had been): the index still held them for copies, and a copy's own bytes then
// lived only in the Trash. Such a copy stays now, and the result says how many and why.
TEST(AppStateCopyCheck, ACopyChangedInPlaceUnderItsOldLengthAndTimeStays) {
    const QString home = QDir::homePath() + QStringLiteral("/Samples");
    // Per case, two copies of a sample, one of which changes before the move; and a pair that
    // does not change.
    const struct {
        const char* folder;
        bool extraChanges;  // else the copy that stays changes
    } cases[] = {{"ExtraChanged", true}, {"KeeperChanged", false}};
    quint32 seed = 1;
    for (const auto& c : cases) {
        const QByteArray bytes = TestEnv::randomBytes(20000, seed++);
        for (const char* pack : {"/Pack/Kick.wav", "/Pack (1)/Kick.wav"})
            TestEnv::writeFile(home + QLatin1Char('/') + QLatin1String(c.folder) + QLatin1String(pack), bytes,
                               QDateTime::fromSecsSinceEpoch(1600000000));
    }
    const QByteArray snare = TestEnv::randomBytes(30000, 9);
    TestEnv::writeFile(home + QStringLiteral("/Same/Pack/Snare.wav"), snare);
    TestEnv::writeFile(home + QStringLiteral("/Same/Pack (1)/Snare.wav"), snare);

    RealApp app;
    AppState& state = app.root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    ASSERT_TRUE(scanAndSettle(app.root, QStringList{home}));

    const CleanupPlan::Trashable plan = TestEnv::waitFor(CleanupPlan::trashable(
        *state.core(), QList<CleanupPlan::Group>{CleanupPlan::Group::copies()}, nullptr));
    ASSERT_EQ(plan.items.size(), 3);
    QStringList extras;
    for (const TrashItem& i : plan.items) {
        EXPECT_TRUE(plan.copies.contains(i.path)) << i.path.toStdString();
        extras.append(i.path);
    }
    // Of each pair, the copy the move takes and the one it leaves.
    const auto pairOf = [&](const QString& folder, const QString& name) {
        const QString a = home + QLatin1Char('/') + folder + QStringLiteral("/Pack/") + name;
        const QString b = home + QLatin1Char('/') + folder + QStringLiteral("/Pack (1)/") + name;
        return extras.contains(a) ? std::pair(a, b) : std::pair(b, a);
    };
    QStringList changed;
    for (const auto& c : cases) {
        const auto [extra, keeper] = pairOf(QLatin1String(c.folder), QStringLiteral("Kick.wav"));
        ASSERT_TRUE(extras.contains(extra)) << extra.toStdString();
        writeInPlace(c.extraChanges ? extra : keeper, 1000, 5000);
        changed.append(extra);
    }

    TrashRequest request(plan.items, QStringLiteral("cleanup"), plan.sourceOf);
    request.copies = plan.copies;
    TestEnv::waitFor(state.trashActions()->performTrash(request));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    const auto [snareExtra, snareKept] = pairOf(QStringLiteral("Same"), QStringLiteral("Snare.wav"));
    qint64 snareSize = -1;
    for (const TrashItem& i : plan.items)
        if (i.path == snareExtra) snareSize = i.size;
    ASSERT_GE(snareSize, 0);
    EXPECT_EQ(state.toastText(),
              QStringLiteral("Moved 1 item (") + Fmt::bytes(snareSize) +
                  QStringLiteral(") to Trash. 2 copies changed since they were compared and stayed"));
    for (const QString& path : changed) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(snareExtra)) << "an unchanged copy goes";
    EXPECT_EQ(TestEnv::readFile(snareKept), snare);
}

}  // namespace

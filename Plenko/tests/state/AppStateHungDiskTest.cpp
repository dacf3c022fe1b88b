// The application over the real core beside a share that stops answering (the core's test
// share, a FUSE file system whose program is stopped): a scan of the home and the share held
// the scan, and the passes after it, for as long as the share kept silent. Now the scan ends
// for the home, the toast says the share does not answer, and the share's disk reads as not
// connected because it does not answer.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <algorithm>

#include "Activity.h"
#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "KeepAwake.h"
#include "RootDisk.h"
#include "ScanStart.h"
#include "TestMain.h"
#include "VisualAnalyzer.h"
#include "hung_share.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

class AppBesideHungShare : public ::testing::Test {
  protected:
    void SetUp() override {
        top = QDir::homePath() + QStringLiteral("/media/SHARE");
        if (const std::string why = share.mount_or_why(HUNG_SHARE, top.toStdString()); !why.empty())
            GTEST_SKIP() << why;
        deps.keepAwake = &keepAwake;
        root = std::make_unique<AppRoot>(deps);
    }
    // The share answers again before the application ends: a look still waiting on it ends then.
    void TearDown() override {
        if (share.hung()) share.answer_again();
        root.reset();
    }

    // Scans `roots` and waits, far longer than the scan needs, for it and the passes after it;
    // `job` receives the scan's job.
    bool scanAndSettle(const QStringList& roots, QUuid* job = nullptr) {
        AppState& state = root->state();
        if (!TestEnv::startScan(state, roots, job)) return false;
        return QTest::qWaitFor(
            [&] {
                const QList<Activity::Job>& jobs = state.activity()->jobs();
                return !state.scanRun()->job().has_value() && !root->visual().looking() &&
                       std::none_of(jobs.begin(), jobs.end(), [](const Activity::Job& j) {
                           return j.state == Activity::State::running;
                       });
            },
            60000);
    }

    // The share's disk as "roots" reads it; none when the share's root has none.
    std::optional<RootDisk> shareDisk() {
        const QList<DiskRoot> disks = TestEnv::waitFor(readDiskRoots(&Core::shared()));
        const auto onShare =
            std::find_if(disks.begin(), disks.end(), [&](const DiskRoot& d) { return d.path == top; });
        return onShare == disks.end() ? std::nullopt : onShare->disk;
    }

    // The closing line of the job `id`.
    QString detailOf(const QUuid& id) {
        for (const Activity::Job& j : root->state().activity()->jobs())
            if (j.id == id) return j.detail;
        return {};
    }

    QString top;
    HungShare share;
    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    std::unique_ptr<AppRoot> root;
};

}  // namespace

TEST_F(AppBesideHungShare, AScanBesideAShareThatDoesNotAnswerFinishesForTheHome) {
    const QString home = TestEnv::freshDir(QStringLiteral("ShareHome"));
    TestEnv::writeFile(home + QStringLiteral("/notes.txt"), QByteArray(5000, 'n'));
    ASSERT_TRUE(scanAndSettle(QStringList{home, top}));
    AppState& state = root->state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    // The share answered before it stops: its disk is recorded with its root, and connected.
    const std::optional<RootDisk> before = shareDisk();
    ASSERT_TRUE(before.has_value()) << "the scan recorded no disk for the share's root";
    ASSERT_TRUE(before->connected && before->answers);

    ASSERT_TRUE(share.hang());
    TestEnv::writeFile(home + QStringLiteral("/later.txt"), QByteArray(7000, 'l'));
    QUuid job;
    ASSERT_TRUE(scanAndSettle(QStringList{home, top}, &job)) << "the scan waited on the share";
    EXPECT_FALSE(state.hasError()) << state.errorText().toStdString();
    // The scan's own closing line, which no later toast replaces, then its toast.
    EXPECT_TRUE(detailOf(job).endsWith(QStringLiteral(" \u00b7 SHARE does not answer")))
        << detailOf(job).toStdString();
    EXPECT_TRUE(state.toastText().endsWith(QStringLiteral(" \u00b7 SHARE does not answer")))
        << state.toastText().toStdString();

    const std::optional<RootDisk> disk = shareDisk();
    ASSERT_TRUE(disk.has_value()) << "the share's root has no disk";
    EXPECT_FALSE(disk->connected);
    EXPECT_EQ(notConnected(*disk), QStringLiteral("SHARE does not answer"));
    const QList<DiskRoot> disks = TestEnv::waitFor(readDiskRoots(&Core::shared()));
    const std::optional<RootDisk> away = awayDiskOf(disks, top + QStringLiteral("/kept.bin"));
    ASSERT_TRUE(away.has_value());
    EXPECT_EQ(away->name, QStringLiteral("SHARE"));
    ASSERT_TRUE(share.answer_again());
}

// The job list: starting, updating with its three meanings of progress, the time left, finishing
// once, late updates, trimming the finished jobs, the order of `recent`, clearing, Stop, and
// keep-awake with overlapping jobs over a recording stand-in for the system's inhibitor.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Activity.h"
#include "Defaults.h"
#include "TestMain.h"

namespace {

// Hands out numbered tokens and keeps a record of them. `ended` keeps each call in order, so a
// token ended twice would show there, while `held` has just the tokens still open. The tests read
// both to tell a lock given back once from one left open or ended again.
class RecordingKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString& reason) override {
        reasons.append(reason);
        // The number goes up before it is used, so the first token is 101 and the starting value
        // is never handed out.
        held.insert(++next);
        return next;
    }
    void end(Token token) override {
        ended.append(token);
        held.remove(token);
    }

    QStringList reasons;
    QList<Token> ended;
    QSet<Token> held;
    Token next = 100;
};

// The order of the members matters: `activity` is built from `keepAwake` and `defaults`, so they
// are declared before it and are destroyed after it. `now` comes later still, but it has its value
// by the time the constructor's body installs the clock.
class ActivityTest : public ::testing::Test {
  protected:
    ActivityTest()
        : defaults(TestEnv::freshDir(QStringLiteral("activity")) + QStringLiteral("/settings.json"), {}),
          activity(keepAwake, defaults) {
        // The clock reads `now` afresh on each call, so time stands still until a test calls
        // advance(), and finishing times can be compared exactly.
        activity.setClock([this] { return now; });
    }

    // Counted in whole milliseconds; a smaller fraction is cut off.
    void advance(double seconds) { now = now.addMSecs(qint64(seconds * 1000)); }

    RecordingKeepAwake keepAwake;
    Defaults defaults;
    Activity activity;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

TEST_F(ActivityTest, StartPutsTheJobFirst) {
    const QUuid older = activity.start(QStringLiteral("Older"), QStringLiteral("trash"));
    advance(1);
    // Made after the first start, so it counts the signals of the second one alone.
    QSignalSpy changed(&activity, &Activity::jobsChanged);
    const QUuid id = activity.start(QStringLiteral("Putting back from Trash"),
                                    QStringLiteral("arrow.uturn.backward"), QStringLiteral("3 items"));
    EXPECT_EQ(changed.size(), 1);
    ASSERT_EQ(activity.jobs().size(), 2);
    const Activity::Job& job = activity.jobs().front();
    EXPECT_EQ(job.id, id);
    // Running jobs are listed newest first, like the list itself.
    EXPECT_EQ(activity.running().front().id, id);
    EXPECT_EQ(activity.running().back().id, older);
    EXPECT_EQ(job.title, QStringLiteral("Putting back from Trash"));
    EXPECT_EQ(job.icon, QStringLiteral("arrow.uturn.backward"));
    EXPECT_EQ(job.detail, QStringLiteral("3 items"));
    EXPECT_EQ(job.state, Activity::State::running);
    EXPECT_EQ(job.started, now);
    EXPECT_FALSE(job.finished.has_value());
    EXPECT_FALSE(job.progress.has_value());
    EXPECT_FALSE(job.eta.has_value());
    // Holding the system awake has to be asked for in start(); by default no lock is taken.
    EXPECT_TRUE(keepAwake.reasons.isEmpty());
}

TEST_F(ActivityTest, UpdateDetailAndTheThreeMeaningsOfProgress) {
    const QUuid id = activity.start(QStringLiteral("Job"), QStringLiteral("eye"), QStringLiteral("first"));
    // Looks the job up again and copies it on each call, so every check sees the state after the
    // latest update.
    const auto job = [&] { return *activity.job(id); };

    // Detail and progress are each optional, and progress is an optional inside another. Leaving
    // the argument out means unchanged, an inner empty value means no known progress, and a number
    // sets it. The inner type is spelled out so that the two kinds of empty can't be confused.
    activity.update(id, std::nullopt, std::optional<double>(0.5));
    EXPECT_EQ(job().progress, 0.5);
    EXPECT_FALSE(job().eta.has_value());  // the estimator has measured nothing yet
    EXPECT_EQ(job().detail, QStringLiteral("first"));

    activity.update(id, QStringLiteral("second"));  // progress absent: unchanged
    EXPECT_EQ(job().progress, 0.5);
    EXPECT_EQ(job().detail, QStringLiteral("second"));

    activity.update(id, QString());  // an empty detail clears the line
    EXPECT_EQ(job().detail, QString());

    activity.update(id, std::nullopt, std::optional<double>());  // present but empty
    EXPECT_FALSE(job().progress.has_value());

    activity.update(id, std::nullopt, std::optional<double>(1.0));
    EXPECT_EQ(job().progress, 1.0);
    // The job shows 1.0 while the estimator still holds 0.5, the last fraction below the end.
    EXPECT_EQ(job().etaModel.done, 0.5);  // 1.0 is not fed to the estimator
    EXPECT_FALSE(job().eta.has_value());

    // An update for an id that isn't in the list must change nothing, neither adding a job nor
    // touching this one, whose detail is still empty.
    activity.update(QUuid::createUuid(), QStringLiteral("nobody"), std::optional<double>(0.2));
    EXPECT_EQ(job().detail, QString());
}

TEST_F(ActivityTest, TimeLeftAppearsAfterTwoMeasurementsAndClearsAtTheEnds) {
    const QUuid id = activity.start(QStringLiteral("Job"), QStringLiteral("eye"));
    const double samples[] = {0.1, 0.2, 0.3, 0.4};
    for (double p : samples) {
        activity.update(id, std::nullopt, std::optional<double>(p));
        // The samples fall at 0, 2, 3 and 4 seconds, so the first step runs at 0.05 per second and
        // the others at 0.1. Even at the slowest of these the remaining 0.6 takes 12 seconds, so
        // the wording below holds however the steps are weighed.
        advance(p == 0.1 ? 2 : 1);
    }
    // 0.1 per second, 0.6 left.
    EXPECT_EQ(activity.job(id)->eta, QStringLiteral("less than a minute left"));
    // Zero progress leaves nothing to estimate from and clears the text. The next real fraction
    // brings it back at once, so the measurements were not thrown away.
    activity.update(id, std::nullopt, std::optional<double>(0.0));
    EXPECT_FALSE(activity.job(id)->eta.has_value());
    activity.update(id, std::nullopt, std::optional<double>(0.5));
    EXPECT_TRUE(activity.job(id)->eta.has_value());
    // NaN is a number that says nothing; it must clear the time left and not reach the text.
    activity.update(id, std::nullopt, std::optional<double>(std::nan("")));
    EXPECT_FALSE(activity.job(id)->eta.has_value());
}

TEST_F(ActivityTest, FinishCountsOnceAndLateUpdatesAreIgnored) {
    const QUuid done = activity.start(QStringLiteral("Done"), QStringLiteral("eye"));
    activity.update(done, std::nullopt, std::optional<double>(0.3));
    advance(5);
    bool cancelled = false;
    const QUuid failed = activity.start(QStringLiteral("Failed"), QStringLiteral("eye"), QString(), false,
                                        [&] { cancelled = true; });

    activity.finish(done, Activity::State::done, QStringLiteral("12 files"));
    activity.finish(failed, Activity::State::failed, QStringLiteral("disk full"));
    // A job that ends as done is set to full progress, although its last report was 0.3.
    EXPECT_EQ(activity.job(done)->progress, 1.0);
    EXPECT_EQ(activity.job(done)->finished, now);
    EXPECT_FALSE(activity.job(failed)->progress.has_value());  // failed keeps its last progress
    EXPECT_FALSE(activity.job(failed)->cancel);                // Stop is dropped

    // The clock moves on before the second finish, so a rewritten finishing time would show: it
    // has to stay three seconds behind `now`.
    advance(3);
    activity.finish(failed, Activity::State::done, QStringLiteral("again"));
    EXPECT_EQ(activity.job(failed)->state, Activity::State::failed);
    EXPECT_EQ(activity.job(failed)->detail, QStringLiteral("disk full"));
    EXPECT_EQ(activity.job(failed)->finished, now.addSecs(-3));

    // A report arriving after the end does not overwrite how the job ended.
    activity.update(failed, QStringLiteral("Checking duplicates · 5/10"), std::optional<double>(0.5));
    EXPECT_EQ(activity.job(failed)->detail, QStringLiteral("disk full"));
    EXPECT_FALSE(activity.job(failed)->progress.has_value());
    // The job is over, so its action must not run; `cancelled` would turn true if it did.
    activity.stop(failed);
    EXPECT_FALSE(cancelled);

    activity.finish(QUuid::createUuid(), Activity::State::done);  // unknown: nothing
    EXPECT_EQ(activity.jobs().size(), 2);
}

TEST_F(ActivityTest, StopRunsTheActionAndLeavesTheJobToItsOwner) {
    int stops = 0;
    const QUuid id = activity.start(QStringLiteral("Scanning ~"), QStringLiteral("magnifyingglass"),
                                    QString(), false, [&] { ++stops; });
    activity.stop(id);
    EXPECT_EQ(stops, 1);
    // stop() just calls the action. The job stays running until whoever does the work calls
    // finish(), which gives it time to wind down.
    EXPECT_EQ(activity.job(id)->state, Activity::State::running);
    activity.finish(id, Activity::State::cancelled);
    EXPECT_EQ(activity.job(id)->state, Activity::State::cancelled);
}

TEST_F(ActivityTest, TrimsTheEarliestStartedFinishedJob) {
    // 40 finished jobs, started one second apart; the first started is last in the list.
    QList<QUuid> ids;
    for (int i = 0; i < 40; ++i) {
        ids.append(activity.start(QStringLiteral("Job %1").arg(i), QStringLiteral("eye")));
        advance(1);
    }
    const QUuid running = activity.start(QStringLiteral("Still running"), QStringLiteral("eye"));
    // Finishing doesn't trim, so all 40 are still there; it is the next start that removes one.
    for (const QUuid& id : ids) activity.finish(id, Activity::State::done);
    ASSERT_EQ(activity.recent().size(), 40);

    activity.start(QStringLiteral("New"), QStringLiteral("eye"));
    EXPECT_EQ(activity.recent().size(), 39);  // one per start
    // The one removed is the job started first, not the latest to finish. The running job and the
    // second oldest stay.
    EXPECT_EQ(activity.job(ids[0]), nullptr);
    EXPECT_NE(activity.job(ids[1]), nullptr);
    EXPECT_NE(activity.job(running), nullptr);

    // Takes the 39 finished jobs away and leaves the two running ones, so the count below starts
    // from nothing.
    activity.clearFinished();
    // With 31 finished jobs, one more start brings them down to 30. The running jobs are not part
    // of this count.
    for (int i = 0; i < 31; ++i)
        activity.finish(activity.start(QStringLiteral("F"), QStringLiteral("eye")), Activity::State::done);
    ASSERT_EQ(activity.recent().size(), 31);
    activity.start(QStringLiteral("Next"), QStringLiteral("eye"));
    EXPECT_EQ(activity.recent().size(), 30);
}

TEST_F(ActivityTest, RecentIsByFinishingTimeAndClearKeepsRunning) {
    // The list puts the newest first, so it reads R2, R1, C, B, A. The finishing order is chosen
    // to differ from it, so that sorting by finishing time can be told from list order.
    const QUuid a = activity.start(QStringLiteral("A"), QStringLiteral("eye"));
    const QUuid b = activity.start(QStringLiteral("B"), QStringLiteral("eye"));
    const QUuid c = activity.start(QStringLiteral("C"), QStringLiteral("eye"));
    const QUuid r1 = activity.start(QStringLiteral("R1"), QStringLiteral("eye"));
    const QUuid r2 = activity.start(QStringLiteral("R2"), QStringLiteral("eye"));
    activity.clearFinished();  // only running jobs: nothing changes
    EXPECT_EQ(activity.jobs().size(), 5);

    activity.finish(b, Activity::State::done);
    advance(1);
    activity.finish(a, Activity::State::cancelled);
    activity.finish(c, Activity::State::failed);  // same instant as a: list order (c before a)
    const QList<Activity::Job> recent = activity.recent();
    ASSERT_EQ(recent.size(), 3);
    // The latest to finish comes first. C and A share a time, so the sort must keep equal entries
    // in list order for C to lead.
    EXPECT_EQ(recent[0].id, c);
    EXPECT_EQ(recent[1].id, a);
    EXPECT_EQ(recent[2].id, b);

    activity.clearFinished();
    EXPECT_TRUE(activity.recent().isEmpty());
    ASSERT_EQ(activity.running().size(), 2);
    // Clearing must leave the running jobs in their order, the newer one first.
    EXPECT_EQ(activity.running()[0].id, r2);
    EXPECT_EQ(activity.running()[1].id, r1);
}

TEST_F(ActivityTest, TwoKeepAwakeJobsHoldTheirOwnLocks) {
    QSignalSpy awake(&activity, &Activity::keepingAwakeChanged);
    const QUuid first =
        activity.start(QStringLiteral("Scanning ~"), QStringLiteral("magnifyingglass"), QString(), true);
    const QUuid second =
        activity.start(QStringLiteral("Looking at photos"), QStringLiteral("eye"), QString(), true);
    // Each job takes a lock of its own, with its title in the reason, though one would be enough
    // to keep the system awake.
    EXPECT_EQ(keepAwake.reasons, (QStringList{QStringLiteral("Plenko: Scanning ~"),
                                              QStringLiteral("Plenko: Looking at photos")}));
    EXPECT_TRUE(activity.keepingAwake());
    EXPECT_EQ(awake.size(), 1);  // notified on change only

    activity.finish(first, Activity::State::done);
    EXPECT_TRUE(activity.keepingAwake());
    // The first job gives back one lock and the second job's stays held, so the system is kept
    // awake until the last of them ends.
    ASSERT_EQ(keepAwake.ended.size(), 1);
    EXPECT_EQ(keepAwake.held.size(), 1);

    // A failed job has to release its lock as well, or the system would be kept awake for good.
    activity.finish(second, Activity::State::failed);
    EXPECT_FALSE(activity.keepingAwake());
    EXPECT_EQ(keepAwake.ended.size(), 2);
    EXPECT_TRUE(keepAwake.held.isEmpty());
    // One signal when keeping awake began and one when it ended; the first job's finish changed
    // nothing and sent none.
    EXPECT_EQ(awake.size(), 2);
}

TEST_F(ActivityTest, KeepAwakeSettingIsReadAtStart) {
    EXPECT_TRUE(Activity::keepAwakeEnabled(defaults));  // absent: on
    defaults.set(QStringLiteral("keepAwake"), QStringLiteral("NO"));
    EXPECT_TRUE(Activity::keepAwakeEnabled(defaults));  // a stored text is not a Boolean
    defaults.set(QStringLiteral("keepAwake"), false);
    // The job asks for a lock, but the setting is off when it starts, so none is taken.
    const QUuid off = activity.start(QStringLiteral("Off"), QStringLiteral("eye"), QString(), true);
    EXPECT_TRUE(keepAwake.reasons.isEmpty());
    EXPECT_FALSE(activity.keepingAwake());

    defaults.set(QStringLiteral("keepAwake"), true);
    const QUuid on = activity.start(QStringLiteral("On"), QStringLiteral("eye"), QString(), true);
    EXPECT_EQ(keepAwake.reasons.size(), 1);
    defaults.set(QStringLiteral("keepAwake"), false);  // turning it off ends nothing begun
    EXPECT_TRUE(activity.keepingAwake());
    // This job never had a lock, so its end must not give one back, least of all the one `on`
    // still holds.
    activity.finish(off, Activity::State::done);
    EXPECT_TRUE(keepAwake.ended.isEmpty());
    // The lock is released although the setting has been off for a while: what was begun is ended
    // by the job, whatever the setting says by then.
    activity.finish(on, Activity::State::done);
    EXPECT_EQ(keepAwake.ended.size(), 1);
}

}  // namespace

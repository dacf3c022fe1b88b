// The scan and its poll loop over a fake core whose progress records the test scripts: the
// refusals, the options sent, the job title, the job detail by phase, publishing progress only
// on change, the three ends (done, error, cancelled) and the post-scan chain.
#include <QSignalSpy>

#include "EmbedRunner.h"
#include "RunnerPasses.h"
#include "StateFixture.h"

namespace {

using fake::cancels;
using fake::onCancel;
using fake::record;
using fake::script;
using fake::StateTest;

// Every distinct (detail, progress) the scan job showed while it ran, in order.
struct JobTrace {
    // One state the user could see. A pair is dropped only when it equals the one before it, so a
    // pair that returns later counts as a new step.
    struct Step {
        QString detail;
        std::optional<double> progress;
    };
    QList<Step> steps;

    // Listens to every job change and samples the front job, so it suits a test with one job. The
    // slot keeps this trace's address, so the object must not be copied or moved while jobsChanged
    // can fire.
    JobTrace(AppState& s) {
        QObject::connect(s.activity(), &Activity::jobsChanged, [this, &s] {
            if (s.activity()->jobs().isEmpty()) return;
            const Activity::Job& j = s.activity()->jobs().front();
            // The detail is empty until a record with a phase arrives, and an ended job shows its
            // summary instead. Both are skipped, which leaves only the texts of the running scan.
            if (j.state != Activity::State::running || j.detail.isEmpty()) return;
            const Step step{j.detail, j.progress};
            if (steps.isEmpty() || steps.back().detail != step.detail ||
                steps.back().progress != step.progress)
                steps.append(step);
        });
    }
};

// Gives the options of the latest scan request, or a null value when no scan was requested. The
// value is copied while the lock is held, so callers can inspect it without locking.
nlohmann::json lastOptions() {
    QMutexLocker l(&fake::state().lock);
    return fake::state().scanOptions.empty() ? nlohmann::json() : fake::state().scanOptions.back();
}

// Covers both ways to have no folders: an empty list passed to start() and empty roots in the
// settings when start() gets no list.
TEST_F(StateTest, NothingToScanShowsTheAlert) {
    AppState& s = start();
    s.scanRun()->start(QStringList{});  // an empty list is not "no list"
    EXPECT_EQ(s.error(), QStringLiteral("Choose at least one folder to scan in Settings."));
    EXPECT_TRUE(s.activity()->jobs().isEmpty());
    // Null means that no options were recorded, so the refusal came before the core was asked to
    // scan.
    EXPECT_TRUE(lastOptions().is_null());

    // Clears the first alert, otherwise the check below would pass on the text left from the first
    // refusal.
    s.setError(std::nullopt);
    s.scanSettings()->setRoots({});
    s.scanRun()->start();
    EXPECT_EQ(s.error(), QStringLiteral("Choose at least one folder to scan in Settings."));
    EXPECT_TRUE(s.activity()->jobs().isEmpty());
}

TEST_F(StateTest, RefusedStartShowsTheToastAndLeavesTheRunningScanAlone) {
    // The script has no end state, so the first scan is still running when the second start comes.
    // A later script() call supplies the end.
    script({record("running"), record("running", "walking", 3)});
    AppState& s = start();
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_TRUE(s.scanRun()->job().has_value());
    ASSERT_FALSE(s.activity()->jobs().isEmpty());
    const QUuid job = s.activity()->jobs().front().id;
    {
        // The answer changes only after the first start was accepted, so just the second start is
        // refused.
        QMutexLocker l(&fake::state().lock);
        fake::state().scanAnswer = 1;
    }
    s.scanRun()->start(QStringList{QStringLiteral("/srv")});
    EXPECT_EQ(s.toast(), Toast(QStringLiteral("A scan is already running")));
    EXPECT_FALSE(s.toast()->undoBatch.has_value());
    // A refused start must leave the job id as it was, because the first poll loop still has to
    // finish that job.
    EXPECT_EQ(s.scanRun()->job(), job);
    EXPECT_EQ(s.activity()->jobs().size(), 1);
    // The first loop still runs and ends the first scan.
    script({record("done", "hashing", 3)});
    EXPECT_TRUE(waitForScanEnd());
    EXPECT_EQ(s.activity()->job(job)->state, Activity::State::done);
}

TEST_F(StateTest, OptionsSentToTheCore) {
    script({record("running")});
    AppState& s = start();
    s.scanSettings()->setIncludeHidden(false);
    s.scanSettings()->setReadLastUsed(false);
    s.scanSettings()->setDupMinKB(0);
    const QString home = QDir::homePath();
    // Five folders become three: "/b/" loses its trailing slash, "/a/inner" is already covered by
    // "/a", and the second "/a" is a duplicate. The result is sorted instead of keeping the call
    // order, so "/data/x" comes first although it was passed fourth.
    s.scanRun()->start(QStringList{home + QStringLiteral("/b/"), home + QStringLiteral("/a"),
                                   home + QStringLiteral("/a/inner"), QStringLiteral("/data/x"),
                                   home + QStringLiteral("/a")});
    const nlohmann::json o = lastOptions();
    EXPECT_EQ(o["roots"], nlohmann::json::array({"/data/x", (home + QStringLiteral("/a")).toStdString(),
                                                 (home + QStringLiteral("/b")).toStdString()}));
    EXPECT_EQ(o["include_hidden"], false);
    EXPECT_EQ(o["one_filesystem"], true);
    EXPECT_EQ(o["last_used"], false);
    EXPECT_EQ(o["dupes"], true);
    EXPECT_EQ(o["dup_min_size"], 1024);  // at least 1 KB
    ASSERT_TRUE(s.scanRun()->job().has_value());
    const Activity::Job* job = s.activity()->job(*s.scanRun()->job());
    EXPECT_EQ(job->title, QStringLiteral("Scanning /data/x, ~/a, ~/b"));
    EXPECT_EQ(job->icon, QStringLiteral("magnifyingglass"));
    // The reason for keeping the computer awake is the job title behind the application's name, so
    // it carries the same shortened folders.
    EXPECT_EQ(keepAwake.reasons, QStringList{QStringLiteral("Plenko: Scanning /data/x, ~/a, ~/b")});
    // The record read right after the start is published at once.
    EXPECT_EQ(s.scanRun()->progress()->state, QStringLiteral("running"));

    // Replaces the running record with an end state, so that the next start begins a scan of its
    // own.
    script({record("cancelled")});
    ASSERT_TRUE(waitForScanEnd());
    s.scanSettings()->setDupMinKB(4);
    s.scanRun()->start(QStringList{home});
    // The setting counts in KB and the core takes bytes: 4 × 1024 = 4096.
    EXPECT_EQ(lastOptions()["dup_min_size"], 4096);
    // The scan may already have ended (the core says "cancelled" at once): read the list.
    EXPECT_EQ(s.activity()->jobs().front().title, QStringLiteral("Scanning ~"));
    s.scanSettings()->setDupMinKB(std::numeric_limits<qint64>::max());  // the product must not overflow
    script({record("cancelled")});
    ASSERT_TRUE(waitForScanEnd());
    s.scanRun()->start(QStringList{home});
    // The KB count is capped at 2^53 − 1. Times 1024 this gives 2^63 − 1024, which still fits a
    // signed 64-bit number, while one KB more would give 2^63 and overflow.
    EXPECT_EQ(lastOptions()["dup_min_size"], ((qint64(1) << 53) - 1) * 1024);
}

TEST_F(StateTest, JobDetailByPhaseAndTheEndOfAScan) {
    // Lets the photo analysis step finish at once, so the chain has gone on to its next step by
    // the time the calls are checked.
    passes->holdVisual = false;
    AppState& s = start();
    JobTrace trace(s);
    // Created after start(), because start-up reads the progress once by itself and that must not
    // be counted here.
    QSignalSpy progress(s.scanRun(), &ScanRun::progressChanged);
    QSignalSpy revision(&s, &AppState::revisionChanged);
    const QString current = QDir::homePath() + QStringLiteral("/Documents/a.txt");
    // After state and phase the numbers are files, bytes, unreadable, items checked and items to
    // check, followed by the current path. The texts expected below show which number ends up
    // where.
    const nlohmann::json walking =
        record("running", "walking", 1234, 5'000'000, 0, 0, 0, current.toStdString());
    // The walking record appears twice in a row on purpose: the second one must cause neither a
    // new publication nor a new step.
    script({record("running"), walking, walking, record("running", "last-used", 1234, 5'000'000, 0, 0, 0),
            record("running", "last-used", 1234, 5'000'000, 0, 512, 2048),
            record("running", "hashing", 1234, 5'000'000, 0, 3, 12000), record("running", "finishing", 1234),
            record("done", "hashing", 1234, 5'000'000, 5, 12000, 12000)});
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_FALSE(s.activity()->jobs().isEmpty());
    const QUuid job = s.activity()->jobs().front().id;
    ASSERT_TRUE(waitForScanEnd());

    // Eight records give six steps: the first has no detail to show and the repeated walking
    // record adds nothing.
    ASSERT_EQ(trace.steps.size(), 6);
    EXPECT_EQ(trace.steps[0].detail, QStringLiteral("1,234 files · 5 MB · ~/Documents/a.txt"));
    EXPECT_FALSE(trace.steps[0].progress.has_value());
    EXPECT_EQ(trace.steps[1].detail, QStringLiteral("Reading last-opened dates · 0/0"));
    EXPECT_FALSE(trace.steps[1].progress.has_value());  // no fraction of nothing
    EXPECT_EQ(trace.steps[2].detail, QStringLiteral("Reading last-opened dates · 512/2,048"));
    // 512 of 2,048 is exactly 0.25, so a plain comparison works here. The next fraction is not
    // exact in binary and is compared with a tolerance.
    EXPECT_EQ(trace.steps[2].progress, 0.25);
    EXPECT_EQ(trace.steps[3].detail, QStringLiteral("Checking duplicates · 3/12,000"));
    EXPECT_DOUBLE_EQ(*trace.steps[3].progress, 3.0 / 12000);
    EXPECT_EQ(trace.steps[4].detail, QStringLiteral("Saving index…"));
    EXPECT_FALSE(trace.steps[4].progress.has_value());
    // The turn that sees the end still shows its record's phase before finishing the job.
    EXPECT_EQ(trace.steps[5].detail, QStringLiteral("Checking duplicates · 12,000/12,000"));
    EXPECT_EQ(trace.steps[5].progress, 1.0);

    // The repeated walking record was not published again: start, walking, 2 × last-used,
    // hashing, finishing, done.
    EXPECT_EQ(progress.size(), 7);
    EXPECT_EQ(s.scanRun()->progress()->state, QStringLiteral("done"));

    const Activity::Job* j = s.activity()->job(job);
    EXPECT_EQ(j->state, Activity::State::done);
    // The summary replaces the phase text once the job has ended, and the unreadable files appear
    // in it but not in the toast.
    EXPECT_EQ(j->detail, QStringLiteral("1,234 files · 5 MB · 5 unreadable"));
    EXPECT_EQ(j->progress, 1.0);
    EXPECT_EQ(s.toast(), Toast(QStringLiteral("Scan finished: 1,234 files, 5 MB")));
    EXPECT_EQ(revision.size(), 1);
    EXPECT_EQ(s.revision(), 1);
    EXPECT_EQ(photoCacheResets, 1);
    EXPECT_EQ(keepAwake.ended.size(), 1);
    EXPECT_FALSE(s.error().has_value());
    // "embed?" is the question whether indexing is possible. The answer is no here, so no "embed"
    // follows, and "ilvo" is missing because that setting is off by default.
    EXPECT_EQ(passes->calls, (QStringList{QStringLiteral("visual"), QStringLiteral("embed?")}));

    // The loop ended at the end state: no more reads.
    int reads = 0;
    {
        // Notes the read count under the lock, then lets the event loop run for 50 ms. A poll loop
        // that was still alive would raise the count in that time.
        QMutexLocker l(&fake::state().lock);
        reads = fake::state().progressReads;
    }
    QTest::qWait(50);
    QMutexLocker l(&fake::state().lock);
    EXPECT_EQ(fake::state().progressReads, reads);
}

TEST_F(StateTest, ChainRunsInOrderAndReadsEachSettingWhenItsStepRuns) {
    // The first step is held: its continuation is kept in heldVisual until the test calls it,
    // which gives a moment between two steps to change a setting.
    passes->holdVisual = true;
    passes->embedReady = true;
    AppState& s = start();
    script({record("running"), record("done", "hashing", 1, 1)});
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_TRUE(waitForScanEnd());
    // While the first step is held, the later steps are neither asked nor started.
    EXPECT_EQ(passes->calls, QStringList{QStringLiteral("visual")});
    ASSERT_TRUE(bool(passes->heldVisual));

    s.scanSettings()->setIlvoAuto(true);  // changed while the photo analysis runs: the later step sees it
    // Runs the rest of the chain inside this call, so the order can be checked without waiting.
    passes->heldVisual();
    EXPECT_EQ(passes->calls, (QStringList{QStringLiteral("visual"), QStringLiteral("embed?"),
                                          QStringLiteral("embed"), QStringLiteral("ilvo")}));
}

TEST_F(StateTest, ChainWithoutPhotoAnalysisOrMeaningIndexStartsOnlyIlvoAtOnce) {
    // Stored before start(), because the settings are read when the application is built.
    store().set(QStringLiteral("visionAuto"), false);
    store().set(QStringLiteral("ilvoAuto"), true);
    AppState& s = start();
    // The runner's own test: automatic on, but no text tower can be installed yet.
    EXPECT_TRUE(app.root().embed().autoIndex());
    // Builds the real passes over the application's own runners, as the fixture's recording ones
    // would only repeat a scripted answer.
    EXPECT_FALSE(RunnerPasses(app.root().visual(), app.root().embed(), app.root().ilvo()).embedCanIndex());
    script({record("running"), record("done", "hashing", 1, 1)});
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_TRUE(waitForScanEnd());
    // No "visual", since that setting is off. A "no" to "embed?" does not stop the chain, so
    // "ilvo" still starts.
    EXPECT_EQ(passes->calls, (QStringList{QStringLiteral("embed?"), QStringLiteral("ilvo")}));
}

TEST_F(StateTest, ErrorEndFailsTheJobAndShowsTheAlert) {
    AppState& s = start();
    script({record("running"), record("running", "walking", 7, 70),
            record("error", "walking", 7, 70, 0, 0, 0, "", "disk I/O error")});
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_FALSE(s.activity()->jobs().isEmpty());
    const QUuid job = s.activity()->jobs().front().id;
    ASSERT_TRUE(waitForScanEnd());
    EXPECT_EQ(s.activity()->job(job)->state, Activity::State::failed);
    EXPECT_EQ(s.activity()->job(job)->detail, QStringLiteral("disk I/O error"));
    EXPECT_EQ(s.error(), QStringLiteral("disk I/O error"));
    EXPECT_FALSE(s.toast().has_value());
    // A failed scan starts none of the follow-up steps and leaves the photo caches alone, yet the
    // revision still rises by one.
    EXPECT_TRUE(passes->calls.isEmpty());
    EXPECT_EQ(photoCacheResets, 0);
    EXPECT_EQ(s.revision(), 1);
    EXPECT_EQ(s.scanRun()->progress()->state, QStringLiteral("error"));  // the error record stays
}

TEST_F(StateTest, StopCancelsTheScanAndTheLoopFinishesTheJob) {
    // Cancelling only changes what the core reports next. The job therefore ends when the poll
    // loop reads the cancelled record, not inside stop().
    onCancel([] { script({record("cancelled", "walking", 12345, 2000, 12345)}); });
    AppState& s = start();
    script({record("running"), record("running", "walking", 10, 100)});
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_FALSE(s.activity()->jobs().isEmpty());
    const QUuid job = s.activity()->jobs().front().id;
    // Waits for a first detail, which proves that the loop is polling before the scan is stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.activity()->job(job)->detail.isEmpty(); }, 5000));
    s.activity()->stop(job);
    EXPECT_EQ(cancels(), 1);
    ASSERT_TRUE(waitForScanEnd());
    const Activity::Job* j = s.activity()->job(job);
    EXPECT_EQ(j->state, Activity::State::cancelled);
    // Units are decimal, so 2,000 bytes read as 2 KB. The file count has a thousands separator,
    // the unreadable count has none.
    EXPECT_EQ(j->detail, QStringLiteral("12,345 files · 2 KB · 12345 unreadable"));
    EXPECT_FALSE(s.toast().has_value());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_TRUE(passes->calls.isEmpty());
    EXPECT_EQ(s.revision(), 1);
    EXPECT_FALSE(s.activity()->keepingAwake());
}

TEST_F(StateTest, UnreadableProgressIsReadAgain) {
    AppState& s = start();
    // The second record has a state but none of the other fields, so it cannot be read as
    // progress. The loop must carry on to the third record instead of ending or failing the job.
    script({record("running"), nlohmann::json{{"state", "running"}}, record("done", "hashing", 2, 2)});
    s.scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_TRUE(waitForScanEnd());
    EXPECT_EQ(s.scanRun()->progress()->state, QStringLiteral("done"));
    EXPECT_EQ(s.toast(), Toast(QStringLiteral("Scan finished: 2 files, 2 bytes")));
}

}  // namespace

// What the job views show: a row's state and time texts (non-finite and overflowing values
// included), and the list model's rows, order, toolbar label and tooltip.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "Activity.h"
#include "ActivityListModel.h"
#include "Defaults.h"
#include "JobRow.h"
#include "TestMain.h"

namespace {

using State = Activity::State;

// Checks the texts of a single job row, then the list model that shows such rows. The JobRow tests
// call static functions with literal fractions and times and share no state. The ListModelTest
// cases start, update and finish jobs on a real Activity and read the result back through the
// model's roles and toolbar getters. There, Activity and model read one settable clock, so elapsed
// times come out exact.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Ended states ignore both the fraction and the time left. A running job shows a whole percentage
// that is cut, not rounded: 0.427 gives 42% and 0.999 gives 99%, so an unfinished job is not shown
// as 100%. The time left appears only beside a percentage.
TEST(JobRow, StateText) {
    const QString eta = QStringLiteral("about 3 min left");
    EXPECT_EQ(JobRow::stateText(State::done, 1.0, std::nullopt), QStringLiteral("Done"));
    EXPECT_EQ(JobRow::stateText(State::failed, 0.5, eta), QStringLiteral("Failed"));
    EXPECT_EQ(JobRow::stateText(State::cancelled, std::nullopt, std::nullopt), QStringLiteral("Stopped"));
    EXPECT_EQ(JobRow::stateText(State::running, std::nullopt, eta), QStringLiteral("Running"));
    EXPECT_EQ(JobRow::stateText(State::running, 0.427, eta), QStringLiteral("42% · about 3 min left"));
    EXPECT_EQ(JobRow::stateText(State::running, 0.999, std::nullopt), QStringLiteral("99%"));
    // Zero is a known fraction and reads 0%, unlike a missing one, which reads Running.
    EXPECT_EQ(JobRow::stateText(State::running, 0.0, std::nullopt), QStringLiteral("0%"));
    EXPECT_EQ(JobRow::stateText(State::running, 1.5, std::nullopt), QStringLiteral("150%"));  // not clamped
    // A caller's fault (a division by a zero total and the like) reads "Running", no phrase.
    EXPECT_EQ(JobRow::stateText(State::running, kNaN, eta), QStringLiteral("Running"));
    EXPECT_EQ(JobRow::stateText(State::running, kInf, eta), QStringLiteral("Running"));
    // Finite, but as a percentage far too large for an integer, so it is treated like infinity.
    EXPECT_EQ(JobRow::stateText(State::running, 1e300, eta), QStringLiteral("Running"));
}

// Below 60 s the text has one decimal; from 60 s on it has whole minutes and seconds with the rest
// cut off. 125.7 is 2 minutes and 5.7 s, so 2m 5s. Minutes do not roll over into hours: 3725 is 62
// × 60 + 5.
TEST(JobRow, Durations) {
    const std::pair<double, const char*> cases[] = {
        {0, "0.0s"}, {12.34, "12.3s"}, {59.94, "59.9s"}, {60, "1m 0s"}, {125.7, "2m 5s"}, {3725, "62m 5s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(JobRow::durationText(d), QString::fromUtf8(text)) << d;
    EXPECT_EQ(JobRow::durationText(kNaN), std::nullopt);
    EXPECT_EQ(JobRow::durationText(kInf), std::nullopt);
    EXPECT_EQ(JobRow::durationText(1e300), std::nullopt);
}

TEST(JobRow, TimeText) {
    const double start = 1'700'000'000;
    EXPECT_EQ(JobRow::timeText(State::running, start, std::nullopt, start + 12.5),
              QStringLiteral("Running for 12.5s"));
    EXPECT_EQ(JobRow::timeText(State::running, start, std::nullopt, start + 125.7),
              QStringLiteral("Running for 2m 5s"));
    EXPECT_EQ(JobRow::timeText(State::running, start, std::nullopt, kNaN), QStringLiteral("Running"));

    // A finished job: when it ended, then how long it took.
    const double end = double(QDateTime::currentSecsSinceEpoch()) - 120;
    const QString finished = JobRow::timeText(State::done, end - 3725, end, end + 999);
    EXPECT_EQ(finished, QStringLiteral("2 min. ago · took 62m 5s"));
    // Without a finished date: the dash, and the time up to now.
    EXPECT_EQ(JobRow::timeText(State::failed, start, std::nullopt, start + 4),
              QStringLiteral("— · took 4.0s"));
    // An end date that is present but infinite is not replaced by the current time: the date
    // becomes a dash and the duration is dropped, where a fallback would have read 0.0s.
    EXPECT_EQ(JobRow::timeText(State::cancelled, start, kInf, start), QStringLiteral("—"));
}

// Members are built in the order of their declaration, so keepAwake and defaults exist before the
// activity that takes them, and the activity before the model. The clocks are set in the
// constructor's body, when `now` has its value; moving `now` then moves both.
class ListModelTest : public ::testing::Test {
  protected:
    ListModelTest()
        : defaults(TestEnv::freshDir(QStringLiteral("model")) + QStringLiteral("/settings.json"), {}),
          activity(keepAwake, defaults),
          model(&activity) {
        activity.setClock([this] { return now; });
        model.setClock([this] { return now; });
    }

    QVariant at(int row, ActivityListModel::Role role) const {
        return model.data(model.index(row), int(role));
    }

    // Hands out a new token on each begin, starting at 1, and holds no system resource.
    struct NoKeepAwake final : KeepAwake {
        Token begin(const QString&) override { return ++n; }
        void end(Token) override {}
        Token n = 0;
    } keepAwake;
    Defaults defaults;
    Activity activity;
    ActivityListModel model;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

TEST_F(ListModelTest, ToolbarShowsTheNewestRunningJob) {
    EXPECT_FALSE(model.hasRunning());
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(model.toolbarLabel(), QString());

    const QUuid t = activity.start(QStringLiteral("T"), QStringLiteral("eye"));
    EXPECT_TRUE(model.hasRunning());
    EXPECT_EQ(model.toolbarLabel(), QStringLiteral("T"));
    EXPECT_EQ(model.toolbarTooltip(), QStringLiteral("Show activity"));
    EXPECT_FALSE(model.firstProgress().isValid());
    activity.update(t, QStringLiteral("Loading models…"), std::optional<double>(0.25));
    EXPECT_EQ(model.toolbarTooltip(), QStringLiteral("Loading models…"));
    EXPECT_EQ(model.firstProgress(), QVariant(0.25));

    activity.start(QStringLiteral("U"), QStringLiteral("eye"));
    const QUuid newest =
        activity.start(QStringLiteral("Newest"), QStringLiteral("eye"), QStringLiteral("d"), true);
    // Three jobs run at this point: the newest gives the name and the other two are counted.
    EXPECT_EQ(model.toolbarLabel(), QStringLiteral("Newest and 2 more"));
    EXPECT_TRUE(model.keepingAwake());
    // The keep-awake sentence takes precedence over the job's own detail, "d" here.
    EXPECT_EQ(model.toolbarTooltip(), ActivityListModel::keepAwakeSentence());

    activity.finish(newest, State::done);
    activity.finish(t, State::done);
    EXPECT_EQ(model.toolbarLabel(), QStringLiteral("U"));
    EXPECT_TRUE(model.hasRecent());
}

// Running jobs come first, newest start on top, and ended jobs follow, latest end on top. A
// started first but was cancelled, so it drops below C and B.
TEST_F(ListModelTest, RowsAreRunningThenRecent) {
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const QUuid a = activity.start(QStringLiteral("A"), QStringLiteral("trash"));
    bool stopped = false;
    const QUuid b =
        activity.start(QStringLiteral("B"), QStringLiteral("eye"), QString(), false, [&] { stopped = true; });
    const QUuid c = activity.start(QStringLiteral("C"), QStringLiteral("magnifyingglass"));
    // Ten seconds on the shared clock make C, still running, read 10.0s below.
    now = now.addSecs(10);
    activity.finish(a, State::cancelled, QStringLiteral("Stopped early"));
    EXPECT_TRUE(model.hasRecent());
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(at(0, ActivityListModel::Role::Title), QStringLiteral("C"));
    EXPECT_EQ(at(1, ActivityListModel::Role::Title), QStringLiteral("B"));
    EXPECT_EQ(at(2, ActivityListModel::Role::Title), QStringLiteral("A"));
    EXPECT_EQ(at(2, ActivityListModel::Role::StateName), QStringLiteral("cancelled"));
    EXPECT_EQ(at(2, ActivityListModel::Role::StateText), QStringLiteral("Stopped"));
    EXPECT_EQ(at(2, ActivityListModel::Role::IsRunning), false);
    EXPECT_EQ(at(1, ActivityListModel::Role::CanStop), true);
    EXPECT_EQ(at(0, ActivityListModel::Role::CanStop), false);  // no Stop action
    EXPECT_EQ(at(0, ActivityListModel::Role::TimeText), QStringLiteral("Running for 10.0s"));
    EXPECT_FALSE(at(0, ActivityListModel::Role::Progress).isValid());
    EXPECT_EQ(at(0, ActivityListModel::Role::StateText), QStringLiteral("Running"));

    // Same order: data changes only, so views keep their place.
    const auto resetsBefore = resets.size();
    activity.update(c, QStringLiteral("halfway"), std::optional<double>(0.5));
    EXPECT_EQ(resets.size(), resetsBefore);
    EXPECT_GE(changes.size(), 1);
    EXPECT_EQ(at(0, ActivityListModel::Role::Detail), QStringLiteral("halfway"));
    EXPECT_EQ(at(0, ActivityListModel::Role::StateText), QStringLiteral("50%"));

    // Stop goes by row, and row 1 is B, the job that was started with a callback. The test then
    // ends the job itself with finish().
    model.stop(1);
    EXPECT_TRUE(stopped);
    activity.finish(b, State::done);
    EXPECT_EQ(at(0, ActivityListModel::Role::Title), QStringLiteral("C"));
    EXPECT_EQ(at(1, ActivityListModel::Role::Title), QStringLiteral("B"));  // finished latest
    EXPECT_EQ(at(1, ActivityListModel::Role::StateText), QStringLiteral("Done"));

    // C is still running and has to survive the clearing, which leaves one row.
    model.clearFinished();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.hasRecent());
    // QML binds to roles by the names given here, so a renamed role would break such a view at run
    // time and not at compile time.
    EXPECT_TRUE(model.roleNames().values().contains("stateText"));
    EXPECT_TRUE(model.roleNames().values().contains("jobId"));
}

}  // namespace

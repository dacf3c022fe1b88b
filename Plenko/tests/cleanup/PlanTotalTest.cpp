// The figure of a plan of several groups over the fake core: what its owner is told, and when.
#include <gtest/gtest.h>

#include <QObject>
#include <optional>
#include <vector>

#include "CleanupPlan.h"
#include "FakeCore.h"
#include "PlanTotal.h"
#include "TestMain.h"

namespace {

using G = Maintenance::Group;

class PlanTotalTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::state().reset(); }

    // A housekeeping group without a model lists no file, so its count asks the core nothing
    // and ends before it is awaited: within follow().
    const QList<CleanupPlan::Group> groups{CleanupPlan::Group::ofTidy(G::caches)};
    CleanupPlan plan;
    QObject owner;
};

// The owner was told of a count that ended at once only after its figure was in, and never
// that the figure had gone: the home page never said it was counting. It now hears that the
// figure is unknown, then the figure.
TEST_F(PlanTotalTest, TheOwnerHearsThatTheFigureIsUnknownBeforeTheFigure) {
    std::vector<std::optional<qint64>> told;
    PlanTotal* total = nullptr;
    PlanTotal t(&owner, fake::core(), [&] { told.push_back(total->bytes()); });
    total = &t;
    t.follow(plan, groups, QStringLiteral("1"));
    EXPECT_EQ(told, (std::vector<std::optional<qint64>>{std::nullopt, 0}));
    // The same groups and figures again: nothing to tell.
    t.follow(plan, groups, QStringLiteral("1"));
    EXPECT_EQ(told.size(), 2u);
}

// The Clean Up page follows again from each piece of news. Told before its count started, the
// total met the same groups as new ones and told again, without end; a newer change met in the
// news is the one counted.
TEST_F(PlanTotalTest, AnOwnerThatFollowsAgainFromTheNewsIsToldOnce) {
    int told = 0;
    QString load = QStringLiteral("1");
    PlanTotal* total = nullptr;
    PlanTotal t(&owner, fake::core(), [&] {
        ++told;
        if (told < 100) total->follow(plan, groups, load);
    });
    total = &t;
    t.follow(plan, groups, load);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(t.bytes(), 0);

    // A change of load met in the news of an earlier one: the newer one is counted, once.
    told = 0;
    load = QStringLiteral("3");
    t.follow(plan, groups, QStringLiteral("2"));
    EXPECT_EQ(told, 3);  // "2" unknown, "3" unknown, "3" counted
    EXPECT_EQ(t.bytes(), 0);
}

}  // namespace

// The first-run guide's model over the application state and the fake core: the step it opens
// at, the navigation buttons of each step, the Ready text and notes, and how the guide ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "OnboardingModel.h"
#include "PermissionsRig.h"
#include "StateFixture.h"

namespace fake {
namespace {

// The visible buttons of the navigation bar, in bar order.
QStringList buttons(const OnboardingModel& m) {
    // One flag stands for two buttons on the last page: showFinish() adds both "Later" and "Start
    // First Scan", so they can only appear together in these lists.
    QStringList out;
    if (m.showBack()) out.append(QStringLiteral("Back"));
    if (m.showContinueWithout()) out.append(QStringLiteral("Continue Without"));
    if (m.showContinue()) out.append(QStringLiteral("Continue"));
    if (m.showFinish()) out += {QStringLiteral("Later"), QStringLiteral("Start First Scan")};
    return out;
}

class Onboarding : public StateTest {};

// The stored step is handed in through the launch arguments and kept as it is, while the page is
// limited to what can be shown. A step of 9 stays 9 but shows page 4, and -1 also shows page 4,
// though with "Continue" as its only button.
TEST_F(Onboarding, OpensAtTheStoredStep) {
    struct Case {
        QStringList args;
        int step, page;
        QStringList buttons;
    };
    const Case cases[] = {
        {{}, 0, 0, {"Continue"}},
        {{"-onboardingStep", "1"}, 1, 1, {"Back", "Continue"}},
        {{"-onboardingStep", "2"}, 2, 2, {"Back", "Continue"}},
        {{"-onboardingStep", "4"}, 4, 4, {"Back", "Later", "Start First Scan"}},
        {{"-onboardingStep", "9"}, 9, 4, {"Back", "Later", "Start First Scan"}},
        {{"-onboardingStep", "-1"}, -1, 4, {"Continue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        defaults.reset();
        OnboardingModel m;
        m.setAppState(&start(c.args));
        EXPECT_EQ(m.step(), c.step);
        EXPECT_EQ(m.page(), c.page);
        EXPECT_EQ(buttons(m), c.buttons);
        app.reset();
    }
}

TEST_F(Onboarding, BackAndContinueMoveOneStep) {
    OnboardingModel m;
    m.setAppState(&start());
    m.setStep(-1);
    m.next();
    EXPECT_EQ(m.step(), 0);
    EXPECT_FALSE(m.showBack());
    // Back counts down from the raw step, not from the page on show: 6 goes to 5 and then 4.
    // Limiting the step to page 4 first would end at 2.
    m.setStep(6);
    m.back();
    m.back();
    EXPECT_EQ(m.step(), 4);
    m.back();
    EXPECT_EQ(buttons(m), (QStringList{"Back", "Continue"}));
    // The step is never written back.
    EXPECT_FALSE(store().contains(QStringLiteral("onboardingStep")));
}

// The rig lists no folders, so each one reads as denied along with the sandbox. Both together make
// required access missing, which adds "Continue Without" beside "Continue" instead of replacing
// it.
TEST_F(Onboarding, ContinueWithoutWhileRequiredAccessIsMissing) {
    Rig rig;
    rig.fullDisk = Status::denied;
    auto permissions = rig.make();
    OnboardingModel m;
    m.setAppState(&start({QStringLiteral("-onboardingStep"), QStringLiteral("1")}));
    m.setPermissions(permissions.get());
    EXPECT_EQ(buttons(m), (QStringList{"Back", "Continue Without", "Continue"}));
    EXPECT_TRUE(m.showFullDiskWarning());
    rig.fullDisk = Status::granted;
    // Created after setPermissions(), so only signals caused by the refresh are counted. The check
    // asks for at least one because the number of signals is not part of the rule.
    QSignalSpy changed(&m, &OnboardingModel::changed);
    permissions->refresh();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(buttons(m), (QStringList{"Back", "Continue"}));
    m.next();
    EXPECT_EQ(m.step(), 2);
}

TEST_F(Onboarding, ReadyTextAndNotes) {
    const QString home = QDir::homePath();
    AppState& s = start();
    OnboardingModel m;
    m.setAppState(&s);
    // The text names the roots in the user's order and without merging them: ~/Music is listed
    // although ~ already holds it.
    s.scanSettings()->setRoots({home + QStringLiteral("/Music"), home, QStringLiteral("/srv/data")});
    EXPECT_EQ(m.readyText(), QStringLiteral("The first scan of ~/Music, ~, /srv/data usually takes under two "
                                            "minutes. You can keep using the app while it runs."));
    EXPECT_TRUE(m.canStart());
    s.scanSettings()->setRoots({});
    EXPECT_EQ(m.readyText(),
              QStringLiteral("The first scan of  usually takes under two minutes. You can keep "
                             "using the app while it runs."));
    EXPECT_FALSE(m.canStart());
    EXPECT_FALSE(m.showDownloadsNote());  // no downloads run

    Rig rig;
    for (Status fullDisk : {Status::granted, Status::notApplicable, Status::denied, Status::unknown}) {
        rig.fullDisk = fullDisk;
        auto permissions = rig.make();
        m.setPermissions(permissions.get());
        // An unknown answer warns just as a refusal does; a system without a sandbox counts like a
        // granted one.
        EXPECT_EQ(m.showFullDiskWarning(), fullDisk == Status::denied || fullDisk == Status::unknown);
    }
}

TEST_F(Onboarding, LaterStoresOnboardedAndScansNothing) {
    AppState& s = start({QStringLiteral("-onboardingStep"), QStringLiteral("4")});
    ASSERT_TRUE(s.showOnboarding());
    OnboardingModel m;
    m.setAppState(&s);
    m.finish(false);
    EXPECT_FALSE(s.showOnboarding());
    EXPECT_EQ(store().strictBool(QStringLiteral("onboarded")), true);
    // Runs the event loop for a moment, so that a scan queued by finish() has a chance to reach
    // the fake core. Without it the empty list below would prove little.
    QTest::qWait(20);
    QMutexLocker l(&fake::state().lock);
    EXPECT_TRUE(fake::state().scanOptions.empty());
}

TEST_F(Onboarding, StartScansTheStoredRoots) {
    fake::script({fake::record("running")});
    AppState& s = start();
    const QString home = QDir::homePath();
    s.scanSettings()->setRoots({home + QStringLiteral("/Music"), home});
    OnboardingModel m;
    m.setAppState(&s);
    m.finish(true);
    EXPECT_FALSE(s.showOnboarding());
    EXPECT_EQ(store().strictBool(QStringLiteral("onboarded")), true);
    QMutexLocker l(&fake::state().lock);
    // Stops the test here if there is no scan, as the next check reads element 0. Nothing waits
    // after finish(true), so the request must have reached the fake core by the time it returns.
    ASSERT_EQ(fake::state().scanOptions.size(), 1u);
    // The scan takes the stored roots, normalised.
    EXPECT_EQ(fake::state().scanOptions[0]["roots"], nlohmann::json::array({home.toStdString()}));
}

// finish(true) does not depend on canStart(), which is false without roots. The guide still ends,
// and the refusal is shown as the state's error instead of keeping the user in the guide.
TEST_F(Onboarding, StartWithoutRootsIsRefusedInTheAlert) {
    AppState& s = start();
    s.scanSettings()->setRoots({});
    OnboardingModel m;
    m.setAppState(&s);
    m.finish(true);
    EXPECT_FALSE(s.showOnboarding());
    EXPECT_EQ(s.error(), QStringLiteral("Choose at least one folder to scan in Settings."));
}

}  // namespace
}  // namespace fake

// Ilvo over the real core: a scanned tree's proposals answered by a designed model whose
// answers are known, stored by the core, re-judged with Ilvo's reason and published.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <cmath>

#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "KeepAwake.h"
#include "ScanStart.h"
#include "TestMain.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

TEST(IlvoEndToEnd, AnswersTheProposalsOfAScannedTree) {
    const QString tree = QDir::homePath() + QStringLiteral("/Work");
    for (int i = 0; i < 6; ++i)
        TestEnv::writeFile(tree + QStringLiteral("/logs/server-%1.log").arg(i),
                           TestEnv::randomBytes(200000 + i * 1000, quint32(i)));

    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.error().has_value()) << state.errorText().toStdString();
    ASSERT_TRUE(TestEnv::startScan(state, QStringList{tree + QStringLiteral("/")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));

    // Fresh files are proposals when a rule flags them.
    nlohmann::json rule = {{"op", "rule_add"}, {"kind", "flag"}, {"pattern", "*.log"}};
    auto adding = Core::shared().run(std::move(rule));
    QCoro::waitFor(adding);
    IlvoFixture fx;
    fx.designed = "uniform";
    fx.actBias = {0.0f, 0.0f, std::log(4.0f)};  // trash 2/3
    IlvoRunner& ilvo = root.ilvo();
    fx.write(ilvo.modelFolder(IlvoRunner::defaultModel()).toStdString());
    ilvo.start(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ilvo.busy(); }, 120000));
    ASSERT_EQ(ilvo.status(), QStringLiteral("done"));
    EXPECT_EQ(ilvo.total(), 6);
    EXPECT_EQ(ilvo.processed(), 6);
    ASSERT_EQ(ilvo.feed().size(), 6);
    for (const IlvoUpdate& u : ilvo.feed()) {
        SCOPED_TRACE(u.row.path.toStdString());
        bool reason = false;
        for (const QString& r : u.row.reasons) reason = reason || r.startsWith(QStringLiteral("Ilvo: "));
        EXPECT_TRUE(reason);
        if (u.row.memory && *u.row.memory >= 0.6) {
            EXPECT_NE(u.row.verdict, QStringLiteral("trash"));
        }
    }
    // Nothing waits any more: a second pass has nothing to read.
    ilvo.start(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ilvo.busy(); }, 120000));
    EXPECT_EQ(ilvo.total(), 0);
    EXPECT_EQ(state.activity()->recent().front().detail, QStringLiteral("Nothing waiting"));
}

}  // namespace

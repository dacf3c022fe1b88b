// Which checks the photo and model groups record when the models are missing or the meaning
// model cannot be lent, and that the semantic-rule step deletes only the rule it added; over a
// fake core that refuses what a test does not answer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "AppRoot.h"
#include "AppState.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "SelfTest.h"
#include "StateFixture.h"
#include "TestMain.h"
#include "VisualAnalyzer.h"

namespace {

using json = nlohmann::json;

// Tests set the core's replies with answer() before start() brings the app up, so requests made
// while starting get those replies too. They then wait for one group's coroutine and compare the
// names of the checks it recorded, in order.
class GroupsTest : public fake::StateTest {
  protected:
    void SetUp() override {
        // The base class prepares its own state first. The list of checks is shared by the whole
        // process, so what an earlier test recorded has to go before names() and failed() can be
        // compared.
        fake::StateTest::SetUp();
        SelfTest::checks().clear();
        root = TestEnv::freshDir(QStringLiteral("e2e"));
        folder = TestEnv::freshDir(QStringLiteral("run"));
        QDir().mkpath(root + QStringLiteral("/Photos"));
        // The only file in the tree: these tests run the groups without building the full fixture.
        SelfTest::jpeg(root + QStringLiteral("/Photos/p1.jpg"), 600, 400, 0, 0.9, true);
    }

    // Installs the fake core's reply function. `more` is asked first; where it gives nullopt, or
    // is itself empty as with answer(nullptr), the request is refused with an error that names the
    // operation, for example "refused: memories". The function is copied into the closure because
    // it is called long after this method has returned, and the lock guards the replacement.
    void answer(std::function<std::optional<json>(const json&)> more) {
        QMutexLocker l(&fake::state().lock);
        fake::state().answer = [more](const json& r) -> json {
            // Calling an empty std::function throws, so the case of answer(nullptr) has to be
            // tested first.
            if (more)
                if (auto a = more(r)) return *a;
            return {{"error", "refused: " + r.value("op", std::string())}};
        };
    }

    // Names in the order of recording, from position `from` on, with skipped checks included.
    QStringList names(qsizetype from = 0) const {
        QStringList out;
        for (qsizetype i = from; i < SelfTest::checks().size(); ++i) out.append(SelfTest::checks()[i].name);
        return out;
    }

    // A skipped check is recorded with ok set, so it does not appear here; tests that care about
    // skipping look at the flag itself.
    QStringList failed() const {
        QStringList out;
        for (const SelfTest::Check& c : SelfTest::checks())
            if (!c.ok) out.append(c.name);
        return out;
    }

    // A model folder whose files are all there (so both towers count as installed) but hold
    // nothing a model could be loaded from.
    QString brokenModel() {
        const QString model = dir + QStringLiteral("/model");
        QStringList files;
        // The file names come from the engine's own functions rather than from literals, so the
        // folder still counts as complete after a change there.
        for (const QString& f : GemmaEmbedEngine::configFiles()) files.append(f);
        files << QString::fromStdString(GemmaTowers::weightFile(GemmaTower::text))
              << QString::fromStdString(GemmaTowers::weightFile(GemmaTower::vision));
        for (const QString& f : files) TestEnv::writeFile(model + QLatin1Char('/') + f, "x");
        return model;
    }

    // `root` plays the fixture tree; `folder` plays the run folder in which a group may put its
    // temporary files.
    QString root, folder;
};

TEST_F(GroupsTest, WithoutModelsThePhotoStretchRecordsOnlyItsMarkers) {
    answer(nullptr);
    start();
    SelfTest::Scenario scenario(app.root().selfTestParts(), fake::core(), root);
    // Filled by hand from what is on disk, because the scenario's tree was not made by
    // buildFixture here.
    scenario.fixture = SelfTest::allFiles(root);
    TestEnv::waitFor(SelfTest::photoChecks(scenario));
    const QStringList all = names();
    // indexOf gives -1 for a missing name, and requiring more than 0 also demands that some check
    // was recorded earlier, namely those of the library group.
    const qsizetype after = all.indexOf(QStringLiteral("resized photo detected as similar"));
    ASSERT_GT(after, 0);
    // Everything from that position to the end is compared, so an additional check after the
    // markers would fail the test as well.
    EXPECT_EQ(all.mid(after),
              (QStringList{QStringLiteral("resized photo detected as similar"),
                           QStringLiteral("different photo not grouped"),
                           QStringLiteral("re-saved copy with identical metadata flagged"),
                           QStringLiteral("Ilvo checks"), QStringLiteral("EmbeddingGemma checks"),
                           QStringLiteral("Memories timeline lists photos")}));
    // The library group ran first and cleaned up after itself.
    EXPECT_EQ(all.first(), QStringLiteral("library path → Photos id"));
    // Searches the folder that contains root for leftovers beside the tree.
    EXPECT_TRUE(QDir(QFileInfo(root).path())
                    .entryList({QStringLiteral("corvane-*")}, QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
    // The model checks that did not run say so and why, and fail nothing.
    for (const QString& name : {QStringLiteral("Ilvo checks"), QStringLiteral("EmbeddingGemma checks")}) {
        SCOPED_TRACE(name.toStdString());
        const auto c = std::find_if(SelfTest::checks().cbegin(), SelfTest::checks().cend(),
                                    [&](const SelfTest::Check& k) { return k.name == name; });
        // Must stop the test here, since the lines below dereference the iterator.
        ASSERT_NE(c, SelfTest::checks().cend());
        EXPECT_TRUE(c->ok && c->skipped);
        EXPECT_TRUE(c->detail.contains(QLatin1String("is installed"))) << c->detail.toStdString();
    }
    // A refused "memories" is an empty list of years.
    EXPECT_EQ(SelfTest::checks().last().detail, QStringLiteral("years=[]"));
}

TEST_F(GroupsTest, VisionWithoutTheTowerAsksForThePhotosPart) {
    answer(nullptr);
    start();
    // No model folder is passed to start() and no pair of counts to the group, so the group has
    // nothing to test the tower with and has to record its marker instead.
    TestEnv::waitFor(SelfTest::visionTests(app.root().selfTestParts(), root, std::nullopt, folder));
    EXPECT_EQ(names(),
              (QStringList{QStringLiteral("Apple Vision alone reads a photo without memory or tag"),
                           QStringLiteral("Photo search asks for the Photos part when it is missing"),
                           QStringLiteral("Vision tower checks"),
                           QStringLiteral("MobileCLIP folder removed, nothing else")}));
    EXPECT_TRUE(failed().isEmpty()) << failed().join(QStringLiteral(", ")).toStdString();
    // What the group created in the run folder must be gone again, including the folder named in
    // its last check.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(GroupsTest, VisionWithARefusedLease) {
    answer(nullptr);
    start({QStringLiteral("-embedDir"), brokenModel()});
    // A precondition: the one-byte files must be enough for the tower to count as installed.
    // Otherwise the group would take the path of the test above and the refused lease would never
    // be reached.
    ASSERT_TRUE(app.root().visual().canSearch());
    // The pair (2, 1) is simply handed in. Its numbers differ, so the check "read every photo"
    // fails and shows them in its detail as Optional((2, 1)).
    TestEnv::waitFor(SelfTest::visionTests(app.root().selfTestParts(), root,
                                           std::make_pair(qint64(2), qint64(1)), folder));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Apple Vision alone reads a photo without memory or tag"),
                                    QStringLiteral("Vision tower read every photo"),
                                    QStringLiteral("Vision tower loads for photo reading"),
                                    QStringLiteral("Photo search by description (Memories)"),
                                    QStringLiteral("MobileCLIP folder removed, nothing else")}));
    EXPECT_EQ(failed(), (QStringList{QStringLiteral("Vision tower read every photo"),
                                     QStringLiteral("Vision tower loads for photo reading"),
                                     QStringLiteral("Photo search by description (Memories)")}));
    EXPECT_EQ(SelfTest::checks()[1].detail, QStringLiteral("Optional((2, 1))"));
    EXPECT_EQ(SelfTest::checks()[2].detail, QStringLiteral("acquireImageEmbedder returned nil"));
    // A lease that was not granted must not stay counted, or the runner would think its model
    // still in use.
    EXPECT_EQ(app.root().embed().leases(), 0);
}

TEST_F(GroupsTest, OnlyTheSemanticRuleTheStepAddedIsDeleted) {
    // A user's own rule with the same description (id 7) is listed before the add; the step's
    // rule gets id 41.
    bool added = false;
    // Captures `added` by reference, so the list of rules grows as soon as the add has been
    // answered. The variable is declared before the app starts and outlives the group.
    answer([&added](const json& r) -> std::optional<json> {
        const std::string op = r.value("op", "");
        // Both rules are alike except for the id, so a step that found its rule by description
        // could not tell them apart; the id returned by the add is the one safe key.
        const auto rule = [](int id) {
            return json{
                {"id", id},        {"kind", "protect"}, {"pattern", "disk images for installing apps"},
                {"note", nullptr}, {"builtin", false},  {"mode", "semantic"},
                {"threshold", 0.3}};
        };
        if (op == "rules") {
            // Rule 7 comes first in the list, so deleting the first match would remove the user's
            // rule and fail the test.
            json rules = json::array({rule(7)});
            if (added) rules.push_back(rule(41));
            return json{{"ok", rules}};
        }
        if (op == "rule_add") {
            added = true;
            return json{{"ok", {{"id", 41}}}};
        }
        if (op == "rule_vec_set" || op == "rule_delete") return json{{"ok", json::object()}};
        // Other operations are refused, so further checks of the step may fail. That is why the
        // end of the test looks at one named check and does not ask for an empty failed().
        return std::nullopt;
    });
    // Has to be set before start(), which builds the app with these dependencies. The fixed vector
    // of eight values replaces the model, so a query can be embedded although none is installed.
    // The lambda captures nothing, so the coroutine depends on no object that might be gone when
    // it resumes.
    moreDeps = [](AppRoot::Deps& deps) {
        deps.embedQuery = [](QString) -> QCoro::Task<std::vector<float>> {
            co_return std::vector<float>(8, 0.5f);
        };
    };
    AppState& s = start();
    const SelfTest::Parts parts = app.root().selfTestParts();
    SelfTest::EmbedGroup g{parts.rules,  parts.revision, app.root().embed(),
                           fake::core(), root,           root + QStringLiteral("/Downloads/Setup-2.0.dmg")};
    // Read after start(), so increments made while starting are not counted among the two expected
    // below.
    const qint64 revision = s.revision();
    TestEnv::waitFor(SelfTest::semanticRuleChecks(g));
    const std::vector<json> deletes = fake::requestsOf("rule_delete");
    // One request, for id 41, is the whole proof: a second delete would mean the step touched a
    // rule it had not added.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["id"], 41);
    EXPECT_EQ(s.revision(), revision + 2);  // the add and the step's own increment
    // Both lines are needed, because a check that was never recorded would also be absent from
    // failed().
    EXPECT_TRUE(names().contains(QStringLiteral("semantic rule listed with its mode and strictness")));
    EXPECT_FALSE(failed().contains(QStringLiteral("semantic rule listed with its mode and strictness")));
}

}  // namespace

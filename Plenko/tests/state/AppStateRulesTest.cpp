// AppState's rules over the fake core: the exact requests of "rule_add", "rule_vec_set" and
// "rule_preview", the trimming of descriptions, and what each failure leaves behind.
#include "StateFixture.h"

namespace fake {
namespace {

// Checks how AppState turns rule calls into core requests, with a scripted core and a scripted
// embedder in place of the real ones. A test sets the failure fields or the preview reply, gets
// its AppState from start(), awaits one call, then compares the recorded requests, toast, alert
// and revision. Both fakes read the fixture's fields at each call, so a test may change them after
// start(). A rule by meaning passes through the embedder, "rule_add" and "rule_vec_set" in that
// order, and a failure at one step must keep the later ones from running.
class RulesTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        state().answer = [this](const json& r) { return answer(r); };
        moreDeps = [this](AppRoot::Deps& deps) {
            deps.embedQuery = [this](QString text) { return embed(std::move(text)); };
        };
    }

    // The text is recorded before the failure is thrown, so a refused embedding still shows up in
    // `embedded`. The three numbers are exact in binary, so they still equal the double literals
    // in the expected JSON after widening from float; 0.1f would not.
    QCoro::Task<std::vector<float>> embed(QString text) {
        embedded.append(text);
        if (embedFailure) throw CoreError(*embedFailure);
        co_return std::vector<float>{0.5f, -0.25f, 0.125f};
    }

    // Plays the core's side: a reply holds either "ok" or "error". An op outside these three gets
    // an error, so an unexpected request can't pass as a success.
    json answer(const json& r) {
        const std::string op = r["op"];
        if (op == "rule_add") {
            if (addError) return {{"error", *addError}};
            return {{"ok", {{"id", 41}}}};
        }
        if (op == "rule_vec_set") {
            if (vecError) return {{"error", *vecError}};
            return {{"ok", {{"ok", true}}}};
        }
        if (op == "rule_preview") return {{"ok", preview}};
        return {{"error", "unknown op: " + op}};
    }

    // What the rules sent (the meaning index reads its scope at start; that is not theirs).
    static std::vector<json> requests() {
        // The list is copied under the lock, so the caller can compare it without holding
        // anything.
        QMutexLocker l(&state().lock);
        std::vector<json> out;
        for (const json& r : state().requests)
            if (r["op"] != "embed_scope_get" && r["op"] != "embed_scope_groups") out.push_back(r);
        return out;
    }

    QStringList embedded;
    std::optional<QString> embedFailure;
    std::optional<std::string> addError;
    std::optional<std::string> vecError;
    // The whole "ok" value of a preview reply, kept as JSON so that a test can take a member out
    // of it.
    json preview = {{"count", 3}, {"bytes", 12288}, {"sample", {fileRecord(7, "/home/u/a.jpg")}}};
};

TEST_F(RulesTest, GlobRuleSendsExactlyItsKeys) {
    AppState& s = start();
    const qint64 revision = s.revision();
    TestEnv::waitFor(s.addRule(QStringLiteral("protect"), QStringLiteral("~/Projects/**")));
    TestEnv::waitFor(
        s.addRule(QStringLiteral("exclude"), QStringLiteral("*.tmp"), QStringLiteral("scratch files")));
    // Whole objects are compared, so an extra key fails too: without a note, the request must have
    // no "note" key at all, not an empty one.
    const std::vector<json> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "~/Projects/**"}}));
    EXPECT_EQ(
        sent[1],
        (json{{"op", "rule_add"}, {"kind", "exclude"}, {"pattern", "*.tmp"}, {"note", "scratch files"}}));
    // Two rules were added, and the toast is that of the later one, while the revision counts
    // both.
    EXPECT_EQ(s.toast(), std::optional<Toast>(Toast(QStringLiteral("Added exclude rule: *.tmp"))));
    EXPECT_EQ(s.revision(), revision + 2);
    EXPECT_TRUE(embedded.isEmpty());
}

TEST_F(RulesTest, ARefusedGlobRuleIsShownInTheAlert) {
    addError = "invalid pattern: [";
    AppState& s = start();
    const qint64 revision = s.revision();
    // The refusal doesn't come out of waitFor as an exception: a glob rule reports it through the
    // alert, unlike a rule by meaning, which throws to its caller.
    TestEnv::waitFor(s.addRule(QStringLiteral("flag"), QStringLiteral("[")));
    EXPECT_EQ(s.errorText(), QStringLiteral("invalid pattern: ["));
    EXPECT_FALSE(s.hasToast());
    EXPECT_EQ(s.revision(), revision);
}

TEST_F(RulesTest, MeaningRuleIsTrimmedEmbeddedAddedAndGivenItsVector) {
    AppState& s = start();
    const qint64 revision = s.revision();
    // Only the ends are trimmed; the double space inside must reach the embedder, the pattern and
    // the toast unchanged.
    TestEnv::waitFor(s.addSemanticRule(QStringLiteral("flag"), QStringLiteral("  old  tax papers\n"), 0.7));
    EXPECT_EQ(embedded, QStringList{QStringLiteral("old  tax papers")});
    const std::vector<json> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"op", "rule_add"},
                             {"kind", "flag"},
                             {"pattern", "old  tax papers"},
                             {"mode", "semantic"},
                             {"threshold", 0.7}}));
    // The id 41 comes from the reply to "rule_add", which is why the vector can only be sent
    // second. The two requests together raise the revision by one.
    EXPECT_EQ(sent[1], (json{{"op", "rule_vec_set"}, {"id", 41}, {"vec", {0.5, -0.25, 0.125}}}));
    EXPECT_EQ(s.toastText(), QStringLiteral("Added flag rule: old  tax papers"));
    EXPECT_EQ(s.revision(), revision + 1);
}

TEST_F(RulesTest, MeaningRuleFailuresReachTheCaller) {
    // The last column tells how far the call got: 0 requests when the description is blank or the
    // embedding fails, 1 when "rule_add" is refused, 2 when the vector is.
    const struct {
        QString description;
        std::optional<QString> embedFailure;
        std::optional<std::string> addError;
        std::optional<std::string> vecError;
        QString thrown;
        size_t requests;
    } cases[] = {
        {QStringLiteral(" \t\n "), std::nullopt, std::nullopt, std::nullopt,
         QStringLiteral("Describe the files this rule is about"), 0},
        {QStringLiteral("receipts"), QStringLiteral("No meaning model is installed"), std::nullopt,
         std::nullopt, QStringLiteral("No meaning model is installed"), 0},
        {QStringLiteral("receipts"), std::nullopt, "semantic rules can only protect or flag", std::nullopt,
         QStringLiteral("semantic rules can only protect or flag"), 1},
        {QStringLiteral("receipts"), std::nullopt, std::nullopt, "database not open",
         QStringLiteral("database not open"), 2},
    };
    AppState& s = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thrown.toStdString());
        // One AppState serves all the cases, so the recorded requests must start over for the
        // counts to be per case, and the handler is set again after the reset.
        state().reset();
        state().answer = [this](const json& r) { return answer(r); };
        embedFailure = c.embedFailure;
        addError = c.addError;
        vecError = c.vecError;
        const qint64 revision = s.revision();
        try {
            // The kind has no bearing on the outcome here: the fake doesn't look at it, and the
            // refusal comes from `addError` alone.
            TestEnv::waitFor(s.addSemanticRule(QStringLiteral("exclude"), c.description, 0.5));
            ADD_FAILURE() << "nothing thrown";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.message(), c.thrown);
        }
        EXPECT_EQ(requests().size(), c.requests);
        EXPECT_FALSE(s.hasToast());
        // This holds even in the last case, where "rule_add" had already succeeded: the revision
        // moves only once the vector is stored too.
        EXPECT_EQ(s.revision(), revision);
    }
}

TEST_F(RulesTest, PreviewOfAMeaningRule) {
    AppState& s = start();
    // A blank description gives an empty preview without asking the embedder or the core, whereas
    // adding a rule with one throws.
    const RulePreview empty = TestEnv::waitFor(s.previewSemanticRule(QStringLiteral("   "), 0.3));
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.bytes, 0);
    EXPECT_TRUE(empty.sample.isEmpty());
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(embedded.isEmpty());

    const RulePreview found = TestEnv::waitFor(s.previewSemanticRule(QStringLiteral("\tbeach photos "), 0.3));
    EXPECT_EQ(embedded, QStringList{QStringLiteral("beach photos")});
    EXPECT_EQ(requests().back(),
              (json{{"op", "rule_preview"}, {"vector", {0.5, -0.25, 0.125}}, {"threshold", 0.3}}));
    EXPECT_EQ(found.count, 3);
    EXPECT_EQ(found.bytes, 12288);
    ASSERT_EQ(found.sample.size(), 1);
    EXPECT_EQ(found.sample[0].path, QStringLiteral("/home/u/a.jpg"));

    // Every member is required.
    preview.erase("sample");
    EXPECT_THROW(TestEnv::waitFor(s.previewSemanticRule(QStringLiteral("beach"), 0.3)), JsonError);
    EXPECT_FALSE(s.hasToast());
}

}  // namespace
}  // namespace fake

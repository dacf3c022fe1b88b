// The rules editor's model over the recording fake core: the lists by kind, deleting, the
// pattern add's exact requests, the path test, the skipped list with its access offer, the
// strictness ladder, the meaning form with its delayed preview, and the chosen folder's pattern.
#include <QtCore/qtimer.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>

#include "RulesModel.h"
#include "StateFixture.h"

namespace fake {
namespace {

// Builds a stored rule in the shape the core sends. Note and threshold are null unless given, so a
// semantic rule without a threshold can be tested too.
json rule(qint64 id, const std::string& kind, const std::string& pattern, json note = nullptr,
          const std::string& mode = "glob", json threshold = nullptr) {
    return {{"id", id},         {"kind", kind}, {"pattern", pattern},    {"note", note},
            {"builtin", false}, {"mode", mode}, {"threshold", threshold}};
}

// The core's built-in entries: the system locations.
json builtins() {
    // Eighteen protect entries, which is the number the tests add to the stored rules. Each has id
    // 0, so ids alone can't tell these rows apart.
    json out = json::array();
    for (const char* p : {"/bin", "/sbin", "/usr", "/etc", "/boot", "/var", "/opt", "/srv", "/root", "/lib",
                          "/lib32", "/lib64", "/libx32", "/snap", "/proc", "/sys", "/dev", "/run"}) {
        json r = rule(0, "protect", p, "System location (built in)");
        r["builtin"] = true;
        out.push_back(r);
    }
    return out;
}

// Fixture that plays the core and the embedding model. A test sets the fields below, calls open(),
// drives the model and reads back the requests that reached the fake core. The fields are read
// when a request is answered, so changing one alters the next reply and not what the model already
// holds.
class RulesModelTest : public StateTest {
  protected:
    // The answers and the embedding function must be in place before open(), because starting the
    // app uses moreDeps and the model loads its lists as soon as it exists.
    void SetUp() override {
        StateTest::SetUp();
        state().answer = [this](const json& r) { return answer(r); };
        moreDeps = [this](AppRoot::Deps& deps) {
            deps.embedQuery = [this](QString text) { return embed(std::move(text)); };
        };
    }

    // The model holds pointers to the app state and the core, so it goes before the base class
    // takes those down.
    void TearDown() override {
        model.reset();
        StateTest::TearDown();
    }

    // Stands in for the text embedding. The text is taken by value, so the coroutine still owns it
    // after a wait, and it is recorded before the delay, so a test can tell that an embedding has
    // begun.
    QCoro::Task<std::vector<float>> embed(QString text) {
        embedded.append(text);
        // Just the first recorded call is slow. A second description can therefore overtake it,
        // which gives the late answer one of the tests needs.
        if (embedDelay.count() > 0 && embedded.size() == 1) co_await QCoro::sleepFor(embedDelay);
        // Both values are exact in binary, so they compare equal to the same numbers in a
        // request's JSON.
        co_return std::vector<float>{0.5f, -0.25f};
    }

    // Runs under the fake core's lock, on a core queue's thread.
    json answer(const json& r) {
        // Replies follow the core's form: "ok" with the value or "error" with a text. The failure
        // switches are looked at first, so a test can turn a working request into a refused one
        // between two loads.
        const std::string op = r["op"];
        if (op == "rules") {
            if (rulesFail) return {{"error", "database not open"}};
            // Stored rules come before the built-in ones, and the model is expected to keep that
            // order within each kind.
            json all = stored;
            for (const json& b : builtins()) all.push_back(b);
            return {{"ok", all}};
        }
        if (op == "skipped") {
            if (skippedFail) return {{"error", "database not open"}};
            json out = json::array();
            // The request's limit is honoured, so the number of skipped entries the model ends up
            // with shows what it asked for.
            const size_t limit = r.value("limit", 1000);
            for (size_t i = 0; i < skipped.size() && i < limit; ++i) out.push_back(skipped[i]);
            return {{"ok", out}};
        }
        if (op == "rule_delete") {
            // A successful delete leaves the stored list as it was, so the rows keep their
            // positions after the reload and a test can go on using the same row numbers.
            if (deleteError) return {{"error", *deleteError}};
            return {{"ok", {{"ok", true}}}};
        }
        if (op == "rule_test") {
            if (r["path"] == "") return {{"error", "path required"}};
            return {{"ok", {{"excluded", true}, {"protected", false}, {"flagged", true}}}};
        }
        if (op == "rule_add") {
            if (addError) return {{"error", *addError}};
            // The fixed id lets a test follow the new rule from this reply into the rule_vec_set
            // request.
            return {{"ok", {{"id", 17}}}};
        }
        if (op == "rule_vec_set") return {{"ok", {{"ok", true}}}};
        if (op == "rule_preview") return {{"ok", preview}};
        return {{"error", "unknown op: " + op}};
    }

    static std::vector<json> sent(const std::string& op) { return requestsOf(op); }
    static std::vector<std::string> ops() {
        // Requests are recorded on the core queue's threads, so the list is read under the same
        // lock.
        QMutexLocker l(&state().lock);
        std::vector<std::string> out;
        for (const json& r : state().requests) out.push_back(r.value("op", ""));
        return out;
    }
    // The state and the model over it; waits for the first load's two requests.
    RulesModel& open() {
        AppState& s = start();
        RulesModel::Deps deps;
        deps.core = &core();
        // The functions read the fixture's fields on each call. A test may change textTower or
        // accessDenied later, and the model takes the change in when updateAvailability() is
        // called.
        deps.hasTextTower = [this] { return textTower; };
        deps.accessDenied = [this] { return accessDenied; };
        deps.openAccessSettings = [this] { ++accessOpened; };
        model = std::make_unique<RulesModel>(&s, std::move(deps));
        // The spy is connected before the event loop runs again, so the first load's signal is
        // caught. The arrival of the skipped list is taken as the end of loading; the tests read
        // the rule rows straight after it.
        QSignalSpy loaded(model.get(), &RulesModel::skippedChanged);
        EXPECT_TRUE(loaded.wait());
        return *model;
    }

    // Waits until `count` loads (of both lists) have been asked for since the last clear.
    static bool waitForLoads(size_t count) {
        // Counts requests and not replies, so a test that needs the new contents has to wait for
        // those as well.
        return QTest::qWaitFor([&] { return sent("skipped").size() >= count; });
    }

    static QStringList texts(const RuleListModel* rows) {
        QStringList out;
        for (int i = 0; i < rows->rowCount(); ++i)
            out.append(rows->data(rows->index(i), int(RuleListModel::Role::Text)).toString());
        return out;
    }

    json stored = json::array();
    json skipped = json::array();
    bool rulesFail = false;
    bool skippedFail = false;
    std::optional<std::string> deleteError;
    std::optional<std::string> addError;
    // The default size, 2500000 bytes, is the "2.5 MB" in the expected titles.
    json preview = {{"count", 1}, {"bytes", 2500000}, {"sample", json::array()}};
    bool textTower = false;
    bool accessDenied = false;
    int accessOpened = 0;
    QStringList embedded;
    std::chrono::milliseconds embedDelay{0};
    std::unique_ptr<RulesModel> model;
};

TEST_F(RulesModelTest, ListsRulesByKindStoredBeforeBuiltIns) {
    // The kinds are mixed on purpose, and the semantic rules cover three thresholds and a missing
    // one.
    stored =
        json::array({rule(3, "exclude", "node_modules"), rule(5, "flag", "*.dmg", "old installers"),
                     rule(1, "protect", "old tax returns", nullptr, "semantic", 0.45),
                     rule(2, "protect", "receipts", nullptr, "semantic", 0.8),
                     rule(4, "protect", "scans", nullptr, "semantic", 0.25),
                     rule(6, "protect", "letters", nullptr, "semantic"), rule(7, "protect", "~/Projects")});
    RulesModel& m = open();
    const RuleListModel* protect = m.rowsOf(QStringLiteral("protect"));
    // Five of the stored rules are of this kind, followed by the eighteen built-in locations: 23
    // rows.
    ASSERT_EQ(protect->count(), 5 + 18);
    const QStringList shown = texts(protect);
    // A description is shown in curly quotes and a pattern as it is written, so the two can be
    // told apart in one list.
    EXPECT_EQ(shown.mid(0, 5), (QStringList{QStringLiteral("“old tax returns”"), QStringLiteral("“receipts”"),
                                            QStringLiteral("“scans”"), QStringLiteral("“letters”"),
                                            QStringLiteral("~/Projects")}));
    EXPECT_EQ(shown[5], QStringLiteral("/bin"));
    EXPECT_EQ(shown.last(), QStringLiteral("/run"));

    auto role = [&](int row, RuleListModel::Role r) { return protect->data(protect->index(row), int(r)); };
    // 0.45 reads as Balanced, 0.8 as Very strict and 0.25 as Relaxed. The description without a
    // threshold has no word, and neither has the path pattern in the fifth row.
    const QStringList words{QStringLiteral("Balanced"), QStringLiteral("Very strict"),
                            QStringLiteral("Relaxed"), QString(), QString()};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(role(row, RuleListModel::Role::StrictnessWord).toString(), words[row]) << row;
        EXPECT_EQ(role(row, RuleListModel::Role::IsMeaning).toBool(), row < 4) << row;
        EXPECT_FALSE(role(row, RuleListModel::Role::HasNote).toBool()) << row;
        EXPECT_FALSE(role(row, RuleListModel::Role::IsBuiltin).toBool()) << row;
    }
    for (int row = 5; row < protect->count(); ++row) {
        EXPECT_TRUE(role(row, RuleListModel::Role::IsBuiltin).toBool()) << row;
        EXPECT_EQ(role(row, RuleListModel::Role::Note).toString(),
                  QStringLiteral("System location (built in)"));
    }
    // Built-in rows all have id 0; their uids still differ.
    EXPECT_NE(role(5, RuleListModel::Role::Uid), role(6, RuleListModel::Role::Uid));

    EXPECT_EQ(texts(m.rowsOf(QStringLiteral("exclude"))), QStringList{QStringLiteral("node_modules")});
    const RuleListModel* flag = m.rowsOf(QStringLiteral("flag"));
    ASSERT_EQ(flag->count(), 1);
    EXPECT_EQ(flag->data(flag->index(0), int(RuleListModel::Role::Note)).toString(),
              QStringLiteral("old installers"));

    // The sections in list order, titled.
    QStringList titles;
    for (const QVariant& s : m.sections()) titles.append(s.toMap().value(QStringLiteral("title")).toString());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Never suggest"), QStringLiteral("Don't scan"),
                                   QStringLiteral("Always flag")}));
}

TEST_F(RulesModelTest, FailedLoadsLeaveEmptyListsAndNoneStored) {
    RulesModel& m = open();
    // Nothing is stored at this point, so the rows are the built-in ones from the core's reply.
    EXPECT_EQ(m.rowsOf(QStringLiteral("protect"))->count(), 18);
    EXPECT_EQ(m.rowsOf(QStringLiteral("exclude"))->count(), 0);
    EXPECT_EQ(m.rowsOf(QStringLiteral("flag"))->count(), 0);
    EXPECT_EQ(m.skippedHeader(), QStringLiteral("Skipped during the last scans (0)"));

    // A later failed load empties what an earlier one showed.
    skipped = json::array({{{"path", "/mnt/x"}, {"reason", "Input/output error"}}});
    // Puts one entry on show first; without it the empty list at the end would prove nothing.
    m.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.skipped().size() == 1; }));
    rulesFail = true;
    skippedFail = true;
    clearRequests();
    m.reload();
    ASSERT_TRUE(waitForLoads(1));
    // The wait above ends when the request is sent, so the reply's effect is awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.skipped().isEmpty(); }));
    // The count falls from 18 to 0: the built-in rows come with the core's answer too, and the
    // model adds none of its own when that answer fails.
    EXPECT_EQ(m.rowsOf(QStringLiteral("protect"))->count(), 0);
    EXPECT_EQ(m.skippedRows()->count(), 0);
}

TEST_F(RulesModelTest, DeleteToastsOrShowsTheRefusalAndBumpsTheRevisionOnce) {
    stored = json::array({rule(3, "exclude", "node_modules"), rule(4, "exclude", "~/Downloads/*.dmg")});
    RulesModel& m = open();
    AppState& s = *app;
    QSignalSpy revisions(&s, &AppState::revisionChanged);

    clearRequests();
    // The row counts within its own kind's list. Row 1 of "exclude" is the rule with id 4, and
    // that id is what has to be sent.
    m.deleteRule(QStringLiteral("exclude"), 1);
    ASSERT_TRUE(waitForLoads(1));  // the bump reloads the lists
    EXPECT_EQ(sent("rule_delete"), (std::vector<json>{{{"op", "rule_delete"}, {"id", 4}}}));
    EXPECT_EQ(s.toast(), std::optional<Toast>(Toast(QStringLiteral("Removed rule: ~/Downloads/*.dmg"))));
    EXPECT_FALSE(s.error());
    EXPECT_EQ(revisions.count(), 1);

    s.clearToast();
    deleteError = "database is locked";
    clearRequests();
    m.deleteRule(QStringLiteral("exclude"), 0);
    ASSERT_TRUE(waitForLoads(1));
    EXPECT_EQ(sent("rule_delete"), (std::vector<json>{{{"op", "rule_delete"}, {"id", 3}}}));
    // A refusal sets the error and no toast; the earlier toast was cleared first so that its
    // absence means something. The revision still goes up by one, so the lists are loaded again
    // after a failed delete as well.
    EXPECT_EQ(s.error(), std::optional<QString>(QStringLiteral("database is locked")));
    EXPECT_FALSE(s.toast());
    EXPECT_EQ(revisions.count(), 2);

    // Built-in rows have no delete; out-of-range rows are ignored.
    clearRequests();
    // No protect rule is stored in this test, so row 0 of that list is a built-in one.
    m.deleteRule(QStringLiteral("protect"), 0);
    m.deleteRule(QStringLiteral("exclude"), 9);
    // Nothing is expected to happen, so there is no event to wait for and a fixed pause has to do.
    QTest::qWait(50);
    EXPECT_TRUE(sent("rule_delete").empty());
    EXPECT_EQ(revisions.count(), 2);
}

TEST_F(RulesModelTest, PatternAddSendsTheFieldsAsTypedAndEmptiesThem) {
    struct Case {
        const char* kind;
        QString pattern;
        QString note;
        json request;
    };
    // An empty note leaves the key out of the request, while a note of one space is sent. The
    // spaces around "~/Projects" stay too: this form doesn't trim.
    const std::vector<Case> cases{
        {"exclude",
         QStringLiteral("~/Downloads/*.dmg"),
         QString(),
         {{"op", "rule_add"}, {"kind", "exclude"}, {"pattern", "~/Downloads/*.dmg"}}},
        {"flag",
         QStringLiteral("*.iso"),
         QStringLiteral(" "),
         {{"op", "rule_add"}, {"kind", "flag"}, {"pattern", "*.iso"}, {"note", " "}}},
        {"protect",
         QStringLiteral("  ~/Projects  "),
         QStringLiteral("work"),
         {{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "  ~/Projects  "}, {"note", "work"}}},
    };
    RulesModel& m = open();
    for (const Case& c : cases) {
        clearRequests();
        m.setKind(QString::fromLatin1(c.kind));
        m.setPattern(c.pattern);
        m.setNote(c.note);
        m.addPattern();
        // The fields are emptied when the add has ended, so an empty pattern is the sign that the
        // request can be looked at.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.pattern().isEmpty(); }));
        // The whole object is compared, so an additional key, such as an empty note, would fail
        // the test.
        EXPECT_EQ(sent("rule_add"), std::vector<json>{c.request});
        EXPECT_TRUE(m.note().isEmpty());
        EXPECT_EQ(m.kind(), QString::fromLatin1(c.kind));  // the kind stays
    }
    // Three spaces follow the colon: one from the message and two from the pattern as typed.
    EXPECT_EQ(app->toast(),
              std::optional<Toast>(Toast(QStringLiteral("Added protect rule:   ~/Projects  "))));

    // A refusal reaches the alert, and the fields are emptied all the same.
    addError = "invalid pattern: [a";
    m.setPattern(QStringLiteral("[a"));
    m.setNote(QStringLiteral("broken"));
    m.addPattern();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->error().has_value(); }));
    EXPECT_EQ(*app->error(), QStringLiteral("invalid pattern: [a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.pattern().isEmpty() && m.note().isEmpty(); }));

    // Blank patterns cannot be added; the explanation follows the kind.
    m.setPattern(QStringLiteral(" \t "));
    EXPECT_FALSE(m.canAddPattern());
    m.setPattern(QStringLiteral(" a"));
    EXPECT_TRUE(m.canAddPattern());
    m.setKind(QStringLiteral("exclude"));
    EXPECT_EQ(m.kindExplanation(), QStringLiteral("Skipped entirely: not measured and never suggested."));
}

TEST_F(RulesModelTest, TestSendsThePathAsTypedAndAFailureHidesTheAnswers) {
    RulesModel& m = open();
    EXPECT_FALSE(m.hasTest());
    m.setTestPath(QStringLiteral(" ~/Downloads/x.dmg "));
    EXPECT_TRUE(m.canTest());
    m.runTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasTest(); }));
    // The path goes out with its outer spaces, as a pattern does.
    EXPECT_EQ(sent("rule_test"), (std::vector<json>{{{"op", "rule_test"}, {"path", " ~/Downloads/x.dmg "}}}));
    QStringList shown;
    QStringList icons;
    // The fake's reply is excluded, not protected and flagged. Each of the three gets an answer,
    // the negative one included, with the text and the icon in the same order.
    for (const QVariant& a : m.testAnswers()) {
        shown.append(a.toMap().value(QStringLiteral("text")).toString());
        icons.append(a.toMap().value(QStringLiteral("icon")).toString());
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Not scanned"), QStringLiteral("Not protected"),
                                  QStringLiteral("Always flagged")}));
    EXPECT_EQ(icons, (QStringList{QStringLiteral("eye.slash"), QStringLiteral("lock.open"),
                                  QStringLiteral("flag.fill")}));

    // Editing keeps the answers; Return in the emptied field still asks, and the refusal hides them.
    m.setTestPath(QString());
    EXPECT_TRUE(m.hasTest());
    EXPECT_FALSE(m.canTest());
    // runTest() does not consult canTest(), which just governs the button. The empty path
    // therefore reaches the core and is refused there.
    m.runTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.hasTest(); }));
    EXPECT_EQ(sent("rule_test").back(), (json{{"op", "rule_test"}, {"path", ""}}));
}

TEST_F(RulesModelTest, SkippedListsTheFirst300OfTheLast2000) {
    const QString home = QDir::homePath();
    // There are more entries than the model asks for, and more of those than it shows. Entry 1500
    // lies between the two limits: loaded, but not among the 300 rows.
    for (int i = 0; i < 2500; ++i) {
        std::string reason = "Input/output error";
        if (i == 1500) reason = "Operation not permitted";
        skipped.push_back({{"path", "/mnt/disk/f" + std::to_string(i)}, {"reason", reason}});
    }
    // The home folder is shortened to "~" for itself and for paths below it. The second path
    // merely continues the folder's name, so it has to stay whole.
    skipped[0]["path"] = (home + QStringLiteral("/Private/vault")).toStdString();
    skipped[1]["path"] = (home + QStringLiteral("x/other")).toStdString();  // begins with home's text only
    skipped[2]["path"] = home.toStdString();
    RulesModel& m = open();
    EXPECT_EQ(sent("skipped"), (std::vector<json>{{{"op", "skipped"}, {"limit", 2000}}}));
    ASSERT_EQ(m.skipped().size(), 2000);
    const SkippedListModel* rows = m.skippedRows();
    ASSERT_EQ(rows->count(), 300);
    // The header counts the 2000 loaded entries and not the 300 rows.
    EXPECT_EQ(m.skippedHeader(), QStringLiteral("Skipped during the last scans (2000)"));
    auto path = [&](int row) {
        return rows->data(rows->index(row), int(SkippedListModel::Role::Path)).toString();
    };
    EXPECT_EQ(path(0), QStringLiteral("~/Private/vault"));
    EXPECT_EQ(path(1), home + QStringLiteral("x/other"));
    EXPECT_EQ(path(2), QStringLiteral("~"));
    EXPECT_EQ(path(3), QStringLiteral("/mnt/disk/f3"));
    EXPECT_EQ(rows->data(rows->index(3), int(SkippedListModel::Role::Reason)).toString(),
              QStringLiteral("Input/output error"));
    // An ordinary reason gets no advice.
    EXPECT_EQ(rows->data(rows->index(3), int(SkippedListModel::Role::Advice)).toString(), QString());
    // A name that is not valid UTF-8 says what brings the file into Browse and search.
    EXPECT_EQ(
        SkippedListModel::advice(QStringLiteral("name is not valid UTF-8")),
        QStringLiteral("Browse and search can't show a name that isn't valid text. Rename it in the file "
                       "manager, then scan again."));

    // Access is not denied here, so nothing is offered, whatever the reasons.
    EXPECT_FALSE(m.offersAccess());
    accessDenied = true;
    // The model does not notice the change by itself; this call makes it ask accessDenied again.
    m.updateAvailability();
    EXPECT_TRUE(m.offersAccess());  // "not permitted" beyond the shown rows counts

    struct Case {
        const char* reason;
        bool offered;
    };
    // Access is denied throughout this loop, so the reason alone decides. Both usual spellings
    // count, while capitals throughout don't.
    for (const Case& c : {Case{"Permission denied", true}, Case{"permission denied", true},
                          Case{"PERMISSION DENIED", false}, Case{"No such file", false}}) {
        skipped = json::array({{{"path", "/x"}, {"reason", c.reason}}});
        // The spy is made before reload() because the reply may be in before reload() returns. In
        // that case wait() would miss it, which is why the recorded signals are looked at first.
        QSignalSpy loaded(&m, &RulesModel::skippedChanged);
        m.reload();
        ASSERT_TRUE(!loaded.isEmpty() || loaded.wait());  // a quick reply is stored at once
        EXPECT_EQ(m.offersAccess(), c.offered) << c.reason;
    }
    m.openAccessSettings();
    EXPECT_EQ(accessOpened, 1);
}

TEST_F(RulesModelTest, StrictnessLadder) {
    struct Case {
        double value;
        const char* word;
    };
    RulesModel& m = open();
    EXPECT_EQ(m.strictnessWord(), QStringLiteral("Balanced"));  // the default 0.5
    // A limit belongs to the word above it: 0.2499 is still Loose and 0.25 is Relaxed, 0.7999 is
    // Strict and 0.8 is Very strict.
    for (const Case& c :
         {Case{0, "Loose"}, Case{0.2499, "Loose"}, Case{0.25, "Relaxed"}, Case{0.45, "Balanced"},
          Case{0.6, "Strict"}, Case{0.7999, "Strict"}, Case{0.8, "Very strict"}, Case{1, "Very strict"}}) {
        // The model's own word and the static function used for a bare value must agree.
        m.setStrictness(c.value);
        EXPECT_EQ(m.strictnessWord(), QString::fromLatin1(c.word)) << c.value;
        EXPECT_EQ(RulesModel::wordForStrictness(c.value), QString::fromLatin1(c.word)) << c.value;
    }
}

TEST_F(RulesModelTest, WithoutTheTextTowerOnlyThePatternFormShows) {
    RulesModel& m = open();
    EXPECT_FALSE(m.showsModePicker());
    // The chosen mode is remembered even though it has no effect yet: addMode() returns it, while
    // descMode() stays false until the tower is there.
    m.setAddMode(QStringLiteral("description"));
    EXPECT_EQ(m.addMode(), QStringLiteral("description"));
    EXPECT_FALSE(m.descMode());
    m.setMeaning(QStringLiteral("old tax returns"));
    // Waits past the time at which a preview would have started, so the empty list shows that none
    // was scheduled.
    QTest::qWait(RulesModel::previewDelayMs + 150);
    EXPECT_TRUE(embedded.isEmpty());
    EXPECT_FALSE(m.hasPreview());

    // The tower arriving turns the typed description into a preview.
    textTower = true;
    // Neither the mode nor the description is entered again; the preview comes from what was typed
    // before the tower arrived.
    m.updateAvailability();
    EXPECT_TRUE(m.showsModePicker());
    EXPECT_TRUE(m.descMode());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    EXPECT_EQ(embedded, QStringList{QStringLiteral("old tax returns")});
}

TEST_F(RulesModelTest, PreviewFollowsTheLastKeystrokeAfterTheDelay) {
    textTower = true;
    preview["count"] = 12;
    // Twelve samples are offered so that the cut to five names can be seen below.
    for (int i = 0; i < 12; ++i)
        preview["sample"].push_back(
            fileRecord(i, "/data/scan" + std::to_string(i) + ".pdf", "scan" + std::to_string(i) + ".pdf"));
    RulesModel& m = open();
    m.setAddMode(QStringLiteral("description"));
    ASSERT_TRUE(m.descMode());

    QElapsedTimer sinceLast;
    for (const char* typed : {"o", "ol", "old", "old ", "old taxes"}) {
        // The clock restarts with each text, so at the end it measures from the last one.
        sinceLast.start();
        m.setMeaning(QString::fromLatin1(typed));
        EXPECT_FALSE(m.hasPreview());
        // The pause is meant to be shorter than the preview delay, so each new text arrives while
        // the previous one is still waiting and replaces it.
        QTest::qWait(30);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    EXPECT_GE(sinceLast.elapsed(), RulesModel::previewDelayMs);
    // Of the five texts just the last was embedded, and it led to a single request to the core.
    EXPECT_EQ(embedded, QStringList{QStringLiteral("old taxes")});
    const std::vector<json> asked = sent("rule_preview");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["threshold"], 0.5);
    EXPECT_EQ(asked[0]["vector"], (json{0.5, -0.25}));
    EXPECT_EQ(m.previewTitle(), QStringLiteral("Matches 12 files (2.5 MB)"));
    EXPECT_EQ(m.previewNames(), (QStringList{QStringLiteral("scan0.pdf"), QStringLiteral("scan1.pdf"),
                                             QStringLiteral("scan2.pdf"), QStringLiteral("scan3.pdf"),
                                             QStringLiteral("scan4.pdf")}));

    // Any change of the key clears the preview at once.
    m.setStrictness(0.7);
    EXPECT_FALSE(m.hasPreview());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    EXPECT_EQ(sent("rule_preview").back()["threshold"], 0.7);

    // Spaces only: no preview at all. Line breaks only: the state answers 0 without the core.
    clearRequests();
    embedded.clear();
    // Both kinds of blank text keep the embedding and the core out of it, but they differ in what
    // is shown: spaces and tabs give no preview, line breaks give one with zero files.
    m.setMeaning(QStringLiteral("  \t "));
    QTest::qWait(RulesModel::previewDelayMs + 150);
    EXPECT_FALSE(m.hasPreview());
    m.setMeaning(QStringLiteral("\n\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    EXPECT_EQ(m.preview()->count, 0);
    EXPECT_EQ(m.preview()->bytes, 0);
    EXPECT_TRUE(m.preview()->sample.isEmpty());
    EXPECT_TRUE(embedded.isEmpty());
    EXPECT_TRUE(sent("rule_preview").empty());

    // A count of one switches the title to the singular "file".
    preview["count"] = 1;
    m.setMeaning(QStringLiteral("one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    EXPECT_EQ(m.previewTitle(), QStringLiteral("Matches 1 file (2.5 MB)"));
}

TEST_F(RulesModelTest, AnAnswerForAnOlderDescriptionIsDropped) {
    textTower = true;
    embedDelay = std::chrono::milliseconds(400);  // the first embedding is slow
    RulesModel& m = open();
    m.setAddMode(QStringLiteral("description"));
    m.setMeaning(QStringLiteral("first"));
    // The first embedding has begun and is now sleeping, so the next text can no longer cancel it
    // before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return embedded.size() == 1; }));
    m.setMeaning(QStringLiteral("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    EXPECT_EQ(embedded, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    // The first description's answer comes after the second's and must not replace it.
    QSignalSpy changes(&m, &RulesModel::previewChanged);
    // The older description still goes through to its request to the core; it is the result that
    // is thrown away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent("rule_preview").size() == 2; }));
    // The request being recorded does not mean that its reply is back, so the reply gets a little
    // time to do harm.
    QTest::qWait(100);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(m.hasPreview());
}

TEST_F(RulesModelTest, MeaningAddStoresTheRuleThenItsVector) {
    textTower = true;
    RulesModel& m = open();
    m.setAddMode(QStringLiteral("description"));
    m.setSemanticKind(QStringLiteral("flag"));
    EXPECT_EQ(m.semanticExplanation(),
              QStringLiteral("Files that match are always pointed out in Clean Up."));
    m.setStrictness(0.6);
    m.setMeaning(QStringLiteral("  old receipts \t"));
    // The preview is awaited and the requests are cleared before the add, so the order checked
    // below holds just what follows the add.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));

    clearRequests();
    m.addMeaning();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.meaning().isEmpty(); }));
    EXPECT_FALSE(m.hasPreview());
    const std::vector<std::string> order = ops();
    // Reloads may follow the add, so more than two requests are fine. The vector has to come
    // second because it needs the id from the first reply.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "rule_add");
    EXPECT_EQ(order[1], "rule_vec_set");
    // Unlike the pattern form, this one trims: the spaces and the tab around the description are
    // gone. No note is sent.
    EXPECT_EQ(sent("rule_add")[0], (json{{"op", "rule_add"},
                                         {"kind", "flag"},
                                         {"pattern", "old receipts"},
                                         {"mode", "semantic"},
                                         {"threshold", 0.6}}));
    // The id is the 17 from the fake's reply to rule_add, which ties the vector to the new rule.
    EXPECT_EQ(sent("rule_vec_set")[0], (json{{"op", "rule_vec_set"}, {"id", 17}, {"vec", {0.5, -0.25}}}));
    EXPECT_EQ(app->toast(), std::optional<Toast>(Toast(QStringLiteral("Added flag rule: old receipts"))));
    // Just the description is emptied; kind and strictness stay for the next rule.
    EXPECT_EQ(m.semanticKind(), QStringLiteral("flag"));
    EXPECT_EQ(m.strictness(), 0.6);

    // A refused add keeps the description and shows why.
    addError = "database is locked";
    m.setMeaning(QStringLiteral("letters"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPreview(); }));
    // The add fails this time. Unlike the pattern form, which empties its fields even then, this
    // one keeps the text and its preview so that the user can try again.
    m.addMeaning();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->error().has_value(); }));
    EXPECT_EQ(*app->error(), QStringLiteral("database is locked"));
    EXPECT_EQ(m.meaning(), QStringLiteral("letters"));
    EXPECT_TRUE(m.hasPreview());

    // Line breaks alone pass the button but not the state.
    app->clearError();
    // The button's check lets a line break through, but the state trims it to nothing and refuses,
    // so the message has to come from there.
    m.setMeaning(QStringLiteral("\n"));
    EXPECT_TRUE(m.canAddMeaning());
    m.addMeaning();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->error().has_value(); }));
    EXPECT_EQ(*app->error(), QStringLiteral("Describe the files this rule is about"));
}

TEST_F(RulesModelTest, ChosenFolderOrFileBecomesAPattern) {
    // The two folders differ by one letter: "/anna" begins with the text of the home folder "/ann"
    // without being inside it, so a plain comparison of beginnings would give a wrong "~".
    const QString base = TestEnv::freshDir(QStringLiteral("chosen"));
    const QString home = base + QStringLiteral("/ann");
    QDir().mkpath(home + QStringLiteral("/Projects"));
    QDir().mkpath(base + QStringLiteral("/anna/Music"));
    {
        QFile f(home + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Qt takes the home folder from HOME on Unix, so it is replaced before the model is made. The
    // old value returns when this object goes.
    TestEnv::ScopedEnv homeEnv("HOME", home);
    struct Case {
        QString chosen;
        QString pattern;
    };
    const std::vector<Case> cases{
        {home, QStringLiteral("~")},
        {home + QStringLiteral("/Projects"), QStringLiteral("~/Projects")},
        {home + QStringLiteral("/notes.txt"), QStringLiteral("~/notes.txt")},
        {base + QStringLiteral("/anna/Music"), base + QStringLiteral("/anna/Music")},
        {QStringLiteral("/usr/share"), QStringLiteral("/usr/share")},
    };
    RulesModel& m = open();
    m.setKind(QStringLiteral("exclude"));
    m.setNote(QStringLiteral("kept"));
    for (const Case& c : cases) {
        // A typed text is put back before each case, so the result shows that choosing replaces
        // the field and does not append to it.
        m.setPattern(QStringLiteral("typed"));
        m.choosePath(QUrl::fromLocalFile(c.chosen));
        EXPECT_EQ(m.pattern(), c.pattern) << c.chosen.toStdString();
    }
    EXPECT_EQ(m.note(), QStringLiteral("kept"));
    EXPECT_EQ(m.kind(), QStringLiteral("exclude"));
    // The choice fills the field and nothing more; the rule is stored when the user adds it, and
    // the note and kind set earlier are kept for that.
    EXPECT_TRUE(sent("rule_add").empty());  // choosing adds nothing
}

}  // namespace
}  // namespace fake

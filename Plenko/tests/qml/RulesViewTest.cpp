// The settings window's "Protected" tab, headless, over the recording fake core: the kind
// sections with "None", the rule rows, adding and deleting through the view, the path test
// with Return, the skipped list, the meaning form with the text tower, and the alert. Any QML
// warning fails the test. Pictures are saved beside the test binary (RulesView-*.png).
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "QuickProbe.h"
#include "RulesModel.h"
#include "StateFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;

// Builds one rule record in the shape the core answers with. The defaults make a user's glob rule;
// a null note or threshold is sent as JSON null, not left out. A meaning rule has to name the
// arguments in between, as in rule(1, "flag", "...", nullptr, "semantic", 0.8).
json rule(qint64 id, const std::string& kind, const std::string& pattern, json note = nullptr,
          const std::string& mode = "glob", json threshold = nullptr, bool builtin = false) {
    return {{"id", id},           {"kind", kind}, {"pattern", pattern},    {"note", note},
            {"builtin", builtin}, {"mode", mode}, {"threshold", threshold}};
}

// Runs the settings window against answer(), which plays the core. A test fills stored, skipped
// and the two flags first and then calls open(), since the model starts reading them there; after
// that the lists change through the view's own requests.
class RulesView : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        // Both hooks are set before open() calls start(), so the application state is built with
        // them in place. The embedding stub returns a fixed one-number vector, so no test here
        // needs a real text model.
        state().answer = [this](const json& r) { return answer(r); };
        moreDeps = [](AppRoot::Deps& deps) {
            deps.embedQuery = [](QString) -> QCoro::Task<std::vector<float>> {
                co_return std::vector<float>{1.f};
            };
        };
        // Ten built-in "protect" rules, all with id 0. EmptyListsSayNone counts exactly ten, and
        // open() relies on there being at least one.
        for (const char* p :
             {"/bin", "/sbin", "/usr", "/etc", "/boot", "/var", "/opt", "/srv", "/root", "/lib"})
            builtins.push_back(rule(0, "protect", p, "System location (built in)", "glob", nullptr, true));
    }

    // Goes from user to used: the window reads the model and belongs to the engine, and the model
    // points into the state that the base class takes down. The warnings are checked last, so one
    // raised while the window or the state is destroyed fails the test too.
    void TearDown() override {
        window.reset();
        engine.reset();
        model.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // A small stateful core: adds and deletes change the stored rules.
    json answer(const json& r) {
        const std::string op = r["op"];
        if (op == "rules") {
            // The user's rules come before the built-ins. AddTestAndDeleteThroughTheView expects
            // its two stored "protect" rules as the first two rows.
            json all = stored;
            for (const json& b : builtins) all.push_back(b);
            return {{"ok", all}};
        }
        if (op == "skipped") return {{"ok", skipped}};
        if (op == "rule_add") {
            // The one pattern this core refuses. It returns before lastId moves, so a refused add
            // stores nothing and uses up no id.
            if (r["pattern"] == "[") return {{"error", "invalid pattern: ["}};
            // Only kind, pattern and note are taken from the request, so an added rule is always a
            // glob without a threshold. Ids start at 101, clear of the 1 to 3 that the tests give
            // their own rules.
            stored.push_back(rule(++lastId, r["kind"], r["pattern"], r.value("note", json())));
            return {{"ok", {{"id", lastId}}}};
        }
        if (op == "rule_delete") {
            // Starts as an array so that deleting the last rule leaves an empty list and not JSON
            // null. An id that matches nothing still answers ok, and the built-ins are never
            // touched.
            json kept = json::array();
            for (const json& s : stored)
                if (s["id"] != r["id"]) kept.push_back(s);
            stored = kept;
            return {{"ok", {{"ok", true}}}};
        }
        if (op == "rule_test") {
            if (r["path"] == "") return {{"error", "path required"}};
            // The path is not matched against any pattern: one stored "exclude" rule makes every
            // path excluded, and "protected" is always true. That is enough for the same test to
            // read "Not scanned" before the rule is deleted and "Scanned" after.
            bool excluded = false;
            for (const json& s : stored) excluded = excluded || s["kind"] == "exclude";
            return {{"ok", {{"excluded", excluded}, {"protected", true}, {"flagged", false}}}};
        }
        if (op == "rule_vec_set") return {{"ok", {{"ok", true}}}};
        if (op == "rule_preview") {
            json sample = json::array();
            for (const char* n : {"2019 tax return.pdf", "receipt-march.pdf", "W-2 2020.pdf"})
                sample.push_back(fileRecord(1, std::string("/docs/") + n, n));
            // Fixed figures, whatever the description says: the title must read 46 files and 81.2
            // MB (81200000 bytes in decimal units), while the sample names only three of them.
            return {{"ok", {{"count", 46}, {"bytes", 81200000}, {"sample", sample}}}};
        }
        // A request without a branch above is answered with an error, so a new operation used by
        // the view needs its own branch here.
        return {{"error", "unknown op: " + op}};
    }

    // The settings window over the fake core, open at "Protected".
    QQuickWindow* open() {
        AppState& s = start();
        RulesModel::Deps deps;
        deps.core = &core();
        // Both callbacks read the fixture's flags each time they are called, not once when the
        // model is made.
        deps.hasTextTower = [this] { return textTower; };
        deps.accessDenied = [this] { return accessDenied; };
        model = std::make_unique<RulesModel>(&s, std::move(deps));
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        // The import path has to be known before the component below is loaded, because its
        // imports are resolved then.
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/Plenko/SettingsView.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // Given as initial properties so that the bindings find the state and the model on their
        // first evaluation. Set afterwards, they would first run against null, and a warning from
        // that would fail the test.
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue(&s)},
             {QStringLiteral("rules"), QVariant::fromValue(model.get())}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        if (!window) return nullptr;
        // A QML function with untyped parameters takes QVariants, so the tab name has to be
        // wrapped for the call to find it.
        QMetaObject::invokeMethod(window.get(), "showTab", Q_ARG(QVariant, QStringLiteral("Protected")));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->requestActivate();
        // Typed keys reach a field only while its window is active, so the tests must not start
        // before this.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The rules arrive after the window is shown. The built-ins are all "protect", so this
        // wait ends even when a test stores no rule; the drawn frame then gives the rows the
        // positions that clicks aim at.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowsOf(QStringLiteral("protect"))->count() > 0; }));
        EXPECT_TRUE(frameDrawn(window.get())) << "the rows laid out";
        return window.get();
    }

    // The namespace is spelled out because this member hides the function of the same name.
    void scrollTo(QQuickItem* item) { QuickProbe::scrollTo(window.get(), "rulesView", item); }

    // The click gives the field the focus; the keys go to whatever holds it.
    void type(QQuickItem* field, const QString& text) {
        click(window.get(), field);
        typeText(window.get(), text);
    }

    // One "None" per visible kind section without rules, so the count tells how many of the three
    // kinds are empty. The tests wait on it to see an add or a delete arrive.
    QList<QQuickItem*> sectionNones() {
        QList<QQuickItem*> out;
        for (QQuickItem* i : visible(window.get(), "kindNone")) out.append(i);
        return out;
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    // Explicit arrays: a default json is null and would be answered as null instead of an empty
    // list.
    json stored = json::array();
    json builtins = json::array();
    json skipped = json::array();
    qint64 lastId = 100;
    bool textTower = false;
    bool accessDenied = false;
    // Declared so that destruction in reverse order matches TearDown: window, engine, model.
    std::unique_ptr<RulesModel> model;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(RulesView, EmptyListsSayNone) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(620, 620));
    EXPECT_EQ(w->property("tabTitle").toString(), QStringLiteral("Protected"));
    // Only the first four headers are compared; the sections further down have headers of the same
    // name.
    EXPECT_EQ(texts(visible(w, "sectionHeader")).mid(0, 4),
              (QStringList{QStringLiteral("Add a rule"), QStringLiteral("Never suggest"),
                           QStringLiteral("Don't scan"), QStringLiteral("Always flag")}));
    EXPECT_EQ(sectionNones().size(), 2);  // the built-ins fill "Never suggest"
    EXPECT_EQ(visible(w, "ruleBuiltin").size(), 10);
    EXPECT_TRUE(visible(w, "ruleDelete").isEmpty());
    // Without a text tower a rule can only be a pattern, so there is no choice to offer.
    EXPECT_EQ(find(w, "matchByPicker")->isVisible(), false);
    EXPECT_FALSE(find(w, "addPattern")->property("enabled").toBool());
    EXPECT_FALSE(find(w, "testButton")->property("enabled").toBool());
    save(w, QStringLiteral("RulesView-empty.png"));

    scrollTo(find(w, "testSection"));
    EXPECT_EQ(text(find(w, "skippedNone")), QStringLiteral("Nothing skipped"));
    EXPECT_TRUE(find(w, "skippedNone")->isVisible());
    EXPECT_FALSE(find(w, "grantAccess")->isVisible());
    save(w, QStringLiteral("RulesView-empty-bottom.png"));
}

TEST_F(RulesView, AddTestAndDeleteThroughTheView) {
    // "Protect" and "flag" have rules and "exclude" has none, so exactly one "None" shows until
    // the test adds its rule.
    stored = json::array({rule(1, "protect", "old tax returns", nullptr, "semantic", 0.45),
                          rule(2, "protect", "~/Projects", "client work"), rule(3, "flag", "*.iso")});
    const QString home = QDir::homePath();
    // The third path holds the bad bytes written out as backslash escapes, so the record itself is
    // still valid text.
    skipped = json::array({{{"path", (home + QStringLiteral("/.cache/thumbnails")).toStdString()},
                            {"reason", "Permission denied"}},
                           {{"path", "/mnt/backup/2019/a-very-long-folder-name/with/many/levels/inside.img"},
                            {"reason", "Input/output error"}},
                           {{"path", (home + QStringLiteral("/Downloads/r\\xE9sum\\xE9.pdf")).toStdString()},
                            {"reason", "name is not valid UTF-8"}}});
    accessDenied = true;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);

    // "Don't scan", then the pattern, typed; Add empties the fields and the row appears.
    QList<QQuickItem*> kinds = visible(w, "segment");
    // Three only because textTower is off; the picker for pattern or description is made of items
    // with the same name.
    ASSERT_EQ(kinds.size(), 3);
    EXPECT_EQ(texts(kinds), (QStringList{QStringLiteral("Never suggest"), QStringLiteral("Don't scan"),
                                         QStringLiteral("Always flag")}));
    click(w, kinds[1]);
    EXPECT_EQ(model->kind(), QStringLiteral("exclude"));
    EXPECT_EQ(text(find(w, "kindExplanation")),
              QStringLiteral("Skipped entirely: not measured and never suggested."));
    type(find(w, "patternField"), QStringLiteral("~/Downloads/*.dmg"));
    EXPECT_TRUE(find(w, "addPattern")->property("enabled").toBool());
    click(w, find(w, "addPattern"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sectionNones().isEmpty(); }));
    ASSERT_TRUE(frameDrawn(w)) << "the new rows laid out";
    EXPECT_TRUE(text(find(w, "patternField")).isEmpty());
    EXPECT_EQ(app->toastText(), QStringLiteral("Added exclude rule: ~/Downloads/*.dmg"));
    const QStringList rows = texts(visible(w, "ruleText"));
    EXPECT_EQ(rows.mid(0, 2),
              (QStringList{QStringLiteral("“old tax returns”"), QStringLiteral("~/Projects")}));
    EXPECT_TRUE(rows.contains(QStringLiteral("~/Downloads/*.dmg")));
    // Of the three stored rules only the semantic one shows a strictness: its 0.45 reads
    // "Balanced". The globs have no threshold.
    EXPECT_EQ(texts(visible(w, "ruleStrictness")), QStringList{QStringLiteral("Balanced")});
    EXPECT_EQ(texts(visible(w, "ruleNote")).value(0), QStringLiteral("client work"));
    save(w, QStringLiteral("RulesView-rules.png"));

    // Return in the path field tests; the answers show below it.
    scrollTo(find(w, "testSection"));
    type(find(w, "testField"), QStringLiteral("~/Downloads/x.dmg"));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(w, "testAnswers")->isVisible(); }));
    ASSERT_TRUE(frameDrawn(w)) << "the answers laid out";
    EXPECT_EQ(texts(visible(w, "testAnswer")),
              (QStringList{QStringLiteral("Not scanned"), QStringLiteral("Protected"),
                           QStringLiteral("Not flagged")}));
    EXPECT_EQ(texts(visible(w, "skippedRow")).size(), 3);
    // Every section names its header alike, so the search starts from the section and not from the
    // window.
    EXPECT_EQ(text(find(w, "skippedSection")->findChild<QQuickItem*>(QStringLiteral("sectionHeader"))),
              QStringLiteral("Skipped during the last scans (3)"));
    // Only the file with a name that is not valid text says what to do.
    EXPECT_EQ(
        texts(visible(w, "skippedAdvice")),
        QStringList{QStringLiteral("Browse and search can't show a name that isn't valid text. Rename it "
                                   "in the file manager, then scan again.")});
    EXPECT_TRUE(find(w, "grantAccess")->isVisible());
    save(w, QStringLiteral("RulesView-test.png"));

    // Deleting the new rule: it goes, and the same test reads "Scanned".
    QQuickItem* added = nullptr;
    for (QQuickItem* row : visible(w, "ruleRow"))
        if (row->property("text").toString() == QStringLiteral("~/Downloads/*.dmg")) added = row;
    ASSERT_NE(added, nullptr);
    // The view still stands at the test section near the bottom, and a click needs the row on
    // screen.
    scrollTo(added);
    click(w, added->findChild<QQuickItem*>(QStringLiteral("ruleDelete")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sectionNones().size() == 1; }));
    EXPECT_EQ(app->toastText(), QStringLiteral("Removed rule: ~/Downloads/*.dmg"));
    click(w, find(w, "testButton"));
    // Waits for the text and not for visibility, since the answers of the earlier test are still
    // showing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return texts(visible(w, "testAnswer")).value(0) == QStringLiteral("Scanned"); }));

    // Return in an emptied field still asks; the refusal hides the answers.
    QQuickItem* field = find(w, "testField");
    // The field and the model are both emptied, so the request carries an empty path whichever of
    // them it is taken from. The fake core answers that with "path required".
    field->setProperty("text", QString());
    model->setTestPath(QString());
    click(w, field);
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !find(w, "testAnswers")->isVisible(); }));
}

TEST_F(RulesView, RefusedPatternShowsTheAlert) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    type(find(w, "patternField"), QStringLiteral("["));
    click(w, find(w, "addPattern"));
    QQuickItem* message = nullptr;
    // The refusal comes back after the click, so the dialog has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QQuickItem* i : visible(w, "dialogMessage")) message = i;
        return message != nullptr;
    }));
    EXPECT_EQ(text(message), QStringLiteral("invalid pattern: ["));
    // The field is emptied even though the core refused the pattern.
    EXPECT_TRUE(text(find(w, "patternField")).isEmpty());
    save(w, QStringLiteral("RulesView-error.png"));
    click(w, visible(w, "dialogAccept").value(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->hasError(); }));
}

TEST_F(RulesView, DescriptionFormWithTheTextTower) {
    // Set before open(), so the form has the picker from the start.
    textTower = true;
    stored = json::array({rule(1, "flag", "screenshots of receipts", nullptr, "semantic", 0.8)});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    QQuickItem* picker = find(w, "matchByPicker");
    ASSERT_TRUE(picker->isVisible());
    QList<QQuickItem*> modes;
    // The kind picker's segments have the same name. Those of this picker are told apart by their
    // grandparent, so a change in how the picker nests its items breaks this search.
    for (QQuickItem* s : visible(w, "segment"))
        if (s->parentItem() && s->parentItem()->parentItem() == picker) modes.append(s);
    ASSERT_EQ(texts(modes), (QStringList{QStringLiteral("Pattern"), QStringLiteral("Description")}));
    click(w, modes[1]);
    ASSERT_TRUE(find(w, "meaningForm")->isVisible());
    EXPECT_FALSE(find(w, "patternForm")->isVisible());
    EXPECT_FALSE(find(w, "addMeaning")->property("enabled").toBool());
    type(find(w, "meaningField"), QStringLiteral("old tax returns and receipts"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(w, "preview")->isVisible(); }));
    EXPECT_EQ(text(find(w, "previewTitle")), QStringLiteral("Matches 46 files (81.2 MB)"));
    // The test picks no strictness, so this is the word the form starts with.
    EXPECT_EQ(text(find(w, "strictnessWord")), QStringLiteral("Balanced"));
    EXPECT_TRUE(find(w, "addMeaning")->property("enabled").toBool());
    save(w, QStringLiteral("RulesView-describe.png"));
}

}  // namespace
}  // namespace fake

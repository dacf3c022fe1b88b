// The Search & AI tab headless over a fake runner: a download under way (the spinner in the
// current variant's row, the others disabled, the percentage), then an index pass with counts,
// the scope's groups and typed extensions, a failure, and the resize confirmation from the
// Dimensions picker. Any QML warning fails the test. Pictures are saved beside the test binary
// (SearchAISettingsViewTest-*.png).
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "../platform/ManualClock.h"
#include "../settings/FakeSearchRunner.h"
#include "Fmt.h"
#include "QuickProbe.h"
#include "SearchAISettingsModel.h"
#include "StateFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;
using namespace std::chrono_literals;
using Status = EmbedRunner::Status;

// Shows the settings tab in a small QML window and compares its texts and buttons with what a fake
// runner, a hand-driven clock and canned core answers feed it. A test gives the runner its first
// state, calls open(), and then moves the view on through runner.set(), the clock or synthetic
// input. open() starts the app state and loads the view before it hands the fakes to the view's
// model, so that model is usable only after open() has succeeded. Warnings are collected from
// before the engine exists until it has been destroyed.
class SearchAISettingsView : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        // The expected texts contain grouped digits such as "1,290", which follow the default
        // locale, so it is pinned before any item is created.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        warnings = std::make_unique<TestEnv::WarningCollector>();
        // Only the photo figures get real content; any other request succeeds with an empty
        // object. Of these figures the tab's line uses analyzed and total: "1,702 of 1,840".
        state().answer = [](const json& r) -> json {
            if (r["op"] == "vision_stats")
                return {{"ok",
                         {{"total", 1840},
                          {"analyzed", 1702},
                          {"read", 950},
                          {"withFaces", 611},
                          {"utility", 87}}}};
            return {{"ok", json::object()}};
        };
        runner.groups = {{QStringLiteral("documents"), {"pdf", "doc", "docx", "txt", "md"}},
                         {QStringLiteral("office"), {"xls", "xlsx", "csv", "ppt", "pptx"}},
                         {QStringLiteral("code"), {"py", "js", "ts", "cpp", "h", "rs", "go"}},
                         {QStringLiteral("images"), {"jpg", "jpeg", "png", "heic", "webp"}},
                         {QStringLiteral("video"), {"mov", "mp4", "mkv"}},
                         {QStringLiteral("audio"), {"mp3", "m4a", "wav", "flac"}},
                         {QStringLiteral("installers"), {"dmg", "pkg", "iso", "zip"}}};
        // Holds every extension of the documents and office groups plus "psd", which belongs to no
        // group. That is why "psd" alone is expected in the free text field.
        runner.exts =
            QStringList{"pdf", "doc", "docx", "txt", "md", "xls", "xlsx", "csv", "ppt", "pptx", "psd"};
        runner.chosen = GemmaTower::text | GemmaTower::vision;
        runner.onDisk = GemmaTower::text | GemmaTower::vision;
        runner.installedVariants = {QStringLiteral("8bit"), QStringLiteral("bf16")};
    }

    // The window goes before the engine that runs its QML, and both go before the app state they
    // are bound to. The warnings are read last, so one raised during destruction still fails the
    // test.
    void TearDown() override {
        window.reset();
        engine.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // Returns null if the host window could not be shown or the view has no model of the expected
    // type; callers assert on that before going on.
    QQuickWindow* open() {
        start();
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        window.reset(QuickProbe::showHost(
            *engine,
            "import QtQuick\nimport Plenko\nWindow { id: host; required property AppState appState\n"
            "  color: Theme.window\n  SearchAISettings { appState: host.appState; anchors.fill: parent } }",
            QStringLiteral("SearchAISettingsHost.qml"), app.get(), QSize(620, 560)));
        if (!window) return nullptr;
        model = find(window.get(), "searchAISettings")->property("model").value<SearchAISettingsModel*>();
        if (!model) return nullptr;
        // The model comes from the loaded view, so the fakes can be put in only now. The scope is
        // synced after the runner is set, so that the groups and extensions shown are the fake's.
        model->setClock(&clock);
        model->setRunner(&runner);
        model->syncScope();
        return window.get();
    }

    // Scrolls the tab to `item` and saves the window as SearchAISettingsViewTest-`name`.png.
    void saveAt(const char* item, const char* name) {
        scrollTo(window.get(), "searchAISettings", find(window.get(), item));
        save(window.get(),
             QStringLiteral("SearchAISettingsViewTest-") + QLatin1String(name) + QStringLiteral(".png"));
    }

    // The model holds the addresses of the runner and the clock, so both must outlive the window;
    // TearDown destroys the window while they still exist.
    FakeRunner runner;
    ManualClock clock;
    // Borrowed from the view: null until open() has run, and not to be used once the window is
    // gone.
    SearchAISettingsModel* model = nullptr;
    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

// Takes one window through three states in a row, so each step also checks that nothing of the
// state before it lingers in the status line or the buttons.
TEST_F(SearchAISettingsView, DownloadingIndexingAndFailed) {
    runner.now = Status::downloading(0.456);
    runner.eta = QStringLiteral("about 3 min left");
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    QTest::qWait(50);
    EXPECT_EQ(visible(w, "variantRow").size(), 3);
    EXPECT_EQ(visible(w, "variantSpinner").size(), 1) << "the current variant downloads";
    for (QQuickItem* b : visible(w, "variantUse")) EXPECT_FALSE(b->isEnabled());
    // 0.456 is shown as a whole percentage, 45.6 rounded to 46, and the runner's estimate is
    // appended after the dot.
    EXPECT_EQ(text(find(w, "indexStatus")), QStringLiteral("Downloading 46% · about 3 min left"));
    EXPECT_TRUE(find(w, "stopIndexButton")->isEnabled());
    EXPECT_FALSE(find(w, "indexRemainingButton")->isEnabled());
    EXPECT_FALSE(find(w, "reindexButton")->isEnabled());
    saveAt("modelSection", "downloading");

    // The kinds add up to the total: 23,950 + 812 + 54 = 24,816. The counts and the cleared
    // estimate are in place before set(), because the lines below are compared as soon as the
    // status text has changed.
    runner.counts = EmbedStats{24816, 23950, 812, 54, 1290, 96'000'000, std::nullopt};
    runner.eta = std::nullopt;
    runner.set(Status::indexing(1290, 4000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(find(w, "indexStatus")) == QStringLiteral("Indexing 1,290 of 4,000"); }, 3000));
    EXPECT_EQ(text(find(w, "statsLine")),
              QStringLiteral("24,816 indexed: 23,950 text · 812 photos · 54 audio · ") +
                  Fmt::bytes(96'000'000) + QStringLiteral(" on disk"));
    EXPECT_EQ(text(find(w, "pendingLine")), QStringLiteral("1,290 files waiting to be indexed."));
    QStringList groupTitles = texts(visible(w, "scopeGroupTitle"));
    EXPECT_EQ(groupTitles.size(), 7);
    EXPECT_EQ(groupTitles.value(6), QStringLiteral("Installers & archives"));
    EXPECT_EQ(text(find(w, "scopeOtherField")), QStringLiteral("psd"));
    // The photo figures are requested from the core and arrive on their own time, so their text is
    // read only once the model reports them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->hasPhotoStats(); }, 3000));
    EXPECT_EQ(text(find(w, "lookedAtText")), QStringLiteral("1,702 of 1,840 photos & videos"));
    saveAt("photoSection", "photos");
    saveAt("scopeSection", "scope");
    saveAt("indexStatus", "indexing");

    runner.set(Status::failed(QStringLiteral("Download failed (404) for model.vision.safetensors")));
    QTest::qWait(50);
    EXPECT_EQ(text(find(w, "indexStatus")),
              QStringLiteral("Error: Download failed (404) for model.vision.safetensors"));
    EXPECT_TRUE(find(w, "indexRemainingButton")->isEnabled());
    EXPECT_FALSE(find(w, "stopIndexButton")->isEnabled());
    saveAt("indexStatus", "failed");
}

// Covers two ways a setting reaches the runner: a new vector length only after a confirmation, and
// typed extensions after a pause in typing.
TEST_F(SearchAISettingsView, TheDimensionsPickerAsksFirst) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    QTest::qWait(100);  // the layout of the scrolled content
    scrollTo(w, "searchAISettings", find(w, "dimensionsPicker"));
    // The segments share one object name, so the wanted one is told apart by its text.
    QQuickItem* segment256 = nullptr;
    for (QQuickItem* s : namedBelow({find(w, "dimensionsPicker")}, "segment"))
        if (text(s) == QStringLiteral("256")) segment256 = s;
    ASSERT_NE(segment256, nullptr);
    click(w, segment256);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return texts(visible(w, "dialogTitle"))
                .contains(QStringLiteral("Changing size rebuilds the search index"));
        },
        2000));
    save(w, QStringLiteral("SearchAISettingsViewTest-resize.png"));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->resizeShown(); }, 2000));
    EXPECT_EQ(model->selectedDim(), 512) << "cancelled: the runner's length again";
    // The runner records its calls as text; no entry with "dim" means that neither the click nor
    // the cancelled dialog reached it.
    EXPECT_TRUE(runner.calls.filter(QStringLiteral("dim")).isEmpty());

    // A typed extension is written once, 0.6 s after the last key.
    QQuickItem* field = find(w, "scopeOtherField");
    scrollTo(w, "searchAISettings", field);
    field->forceActiveFocus();
    // End puts the cursor behind the existing "psd", so the typed characters extend the text to
    // "psd, ai".
    QTest::keyClick(w, Qt::Key_End);
    typeText(w, QStringLiteral(", ai"));
    clock.advance(600ms);
    // Four typed characters give a single call. It lists the ten extensions covered by groups
    // first, then the field's text as typed, with its space. Advancing the manual clock replaces a
    // real wait.
    EXPECT_EQ(runner.calls.filter(QStringLiteral("scope ")),
              QStringList{"scope only pdf,doc,docx,txt,md,xls,xlsx,csv,ppt,pptx,psd, ai"});
}

}  // namespace
}  // namespace fake

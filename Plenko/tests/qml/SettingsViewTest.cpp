// The settings window over the real core on the test's home, headless: a picture of each of
// the seven tabs, the Scanning tab's controls writing the scan settings, a CSV export from the
// Data tab through the test's chooser, and removing the Ilvo model from the Data tab. Any QML
// warning fails the test. Pictures are saved beside the test binary (SettingsView-<tab>.png,
// SettingsView-DataModel.png, SettingsView-RemoveIlvo.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "AppState.h"
#include "BuiltState.h"
#include "CachesModel.h"
#include "Core.h"
#include "DataSettings.h"
#include "DisplayPath.h"
#include "IlvoEngine.h"
#include "IlvoRunner.h"
#include "KeepAwake.h"
#include "QuickProbe.h"
#include "RulesModel.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

// Opens the settings window from its QML resource over a freshly built app state and checks both
// what the tabs show and what their controls change. The fixture builds the state first, then the
// rules, data and caches models that depend on it, and passes all four to the window as initial
// properties. Tests switch tabs by title, act on items found by object name, and wait for results
// that arrive later. The keep-awake stub hands out one fixed token and ignores its return, so a
// test never keeps the machine awake.
class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

// The models borrow from the state and from each other, so SetUp creates them in dependency order
// and TearDown releases them in reverse.
class SettingsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        warnings = std::make_unique<TestEnv::WarningCollector>();
        // mkpath also succeeds for a folder that already exists, so tests can share one home. The
        // export test writes into Desktop.
        for (const char* name : {"Desktop", "Documents", "Downloads", "Music"})
            ASSERT_TRUE(QDir(QDir::homePath()).mkpath(QString::fromLatin1(name)));
        AppRoot::Deps deps;
        deps.keepAwake = &keepAwake;
        state.reset(std::make_unique<AppRoot>(std::move(deps)));
        RulesModel::Deps rulesDeps;
        rulesDeps.core = &Core::shared();
        // Fixed answers keep the rules model independent of which models and permissions the
        // machine has.
        rulesDeps.hasTextTower = [] { return false; };
        rulesDeps.accessDenied = [] { return false; };
        rules = std::make_unique<RulesModel>(state.get(), std::move(rulesDeps));
        DataSettings::Deps dataDeps;
        // Reads the member at the moment of the call, so a test can set the path after SetUp.
        // Until then the chooser returns no path.
        dataDeps.chooser = [this](const QString&, const QString&) { return chosen; };
        AppState& s = *state;
        // The callback keeps a reference to the state, so the data model must be released before
        // the state is.
        DataSettings::Parts parts{*s.defaults(), *s.activity(), *s.notices(),
                                  [&s] { s.setShowOnboarding(true); }};
        data = std::make_unique<DataSettings>(std::move(parts), std::move(dataDeps));
        CachesModel::Deps cacheDeps;
        // The path is taken from the data model, which therefore has to exist first. The runner is
        // the state's own, the same one the removal test fills with files.
        cacheDeps.indexPath = data->indexPath();
        cacheDeps.ilvo = &state.root().ilvo();
        caches =
            std::make_unique<CachesModel>(state->indexRevision(), state->notices(), std::move(cacheDeps));
        engine = std::make_unique<QQmlApplicationEngine>();
        state.provideViews(*engine);
        // Lets the import of the Plenko module resolve from the resources built into the binary.
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/Plenko/SettingsView.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue(state.get())},
             {QStringLiteral("rules"), QVariant::fromValue(rules.get())},
             {QStringLiteral("dataSettings"), QVariant::fromValue(data.get())},
             {QStringLiteral("caches"), QVariant::fromValue(caches.get())}});
        // The cast gives null both when creation failed and when the root object is no window, so
        // the assertion below covers both.
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // An exposed window may not have been laid out yet; clicks need the item positions of a
        // drawn frame.
        ASSERT_TRUE(frameDrawn(window.get())) << "the window laid out";
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        caches.reset();
        data.reset();
        rules.reset();
        state.reset();
        // Runs the event loop briefly, so that events queued during destruction are handled while
        // the collector is still listening.
        QTest::qWait(20);
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // Calls the window's QML function by name, passing the title as a QVariant. A failed assertion
    // in here ends only this helper, not the calling test, although the test is still marked as
    // failed.
    void showTab(const char* title) {
        QMetaObject::invokeMethod(window.get(), "showTab", Q_ARG(QVariant, QString::fromLatin1(title)));
        ASSERT_TRUE(frameDrawn(window.get())) << "the tab laid out";
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    NoKeepAwake keepAwake;
    std::optional<QString> chosen;
    BuiltState state;
    std::unique_ptr<RulesModel> rules;
    std::unique_ptr<DataSettings> data;
    std::unique_ptr<CachesModel> caches;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(SettingsWindow, PicturesOfTheSevenTabs) {
    EXPECT_EQ(window->size(), QSize(620, 620));
    for (const char* tab :
         {"Scanning", "Protected", "Permissions", "Ilvo", "Search & AI", "Downloads", "Data"}) {
        showTab(tab);
        EXPECT_EQ(window->property("tabTitle").toString(), QString::fromLatin1(tab));
        EXPECT_EQ(window->title(), QStringLiteral("Settings"));
        QString name = QString::fromLatin1(tab);
        // Makes the title fit for a file name: "Search & AI" becomes "Search&AI" and then
        // "SearchAndAI".
        name.remove(QLatin1Char(' ')).replace(QLatin1Char('&'), QLatin1String("And"));
        save(window.get(), QStringLiteral("SettingsView-%1.png").arg(name));
    }
}

// The stepper does not move by one: a step down from 4 ends at 1, a step up from 4 at 8, and a
// step up at 10240 stays there, the upper limit.
TEST_F(SettingsWindow, ScanningControlsWriteTheScanSettings) {
    ScanSettings* s = state->scanSettings();
    EXPECT_EQ(text(find(window.get(), "dupMinLabel")), QStringLiteral("Ignore duplicates smaller than 4 KB"));
    QQuickItem* stepper = find(window.get(), "dupMinStepper");
    ASSERT_NE(stepper, nullptr);
    QMetaObject::invokeMethod(stepper, "decrease");
    // The view writes on user changes only: a programmatic step goes through valueModified.
    QMetaObject::invokeMethod(stepper, "valueModified");
    EXPECT_EQ(s->dupMinKB(), 1);
    stepper->setProperty("value", 4);
    QMetaObject::invokeMethod(stepper, "increase");
    QMetaObject::invokeMethod(stepper, "valueModified");
    EXPECT_EQ(s->dupMinKB(), 8);
    stepper->setProperty("value", 10240);
    QMetaObject::invokeMethod(stepper, "increase");
    QMetaObject::invokeMethod(stepper, "valueModified");
    EXPECT_EQ(s->dupMinKB(), 10240);

    // The expected value is the opposite of what was read, so the check does not depend on the
    // default.
    const bool dupes = s->findDupes();
    click(window.get(), find(window.get(), "dupesSwitch"));
    EXPECT_EQ(s->findDupes(), !dupes);
    EXPECT_TRUE(stepper->isEnabled());  // the size stays settable without the search
    EXPECT_TRUE(find(window.get(), "keepAwakeSwitch")->property("checked").toBool());
}

TEST_F(SettingsWindow, ExportFromTheDataTabWritesTheCsv) {
    showTab("Data");
    const QString path = QDir::homePath() + QStringLiteral("/Desktop/corvane-files.csv");
    // Must be set before the click, since the chooser is asked while the export starts.
    chosen = path;
    click(window.get(), find(window.get(), "export-files"));
    // The export finishes later, and the toast is the sign that the file can be read. Nothing has
    // been scanned, so it reports 0 rows, yet the header line is still written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->hasToast(); }, 10000));
    EXPECT_EQ(state->toastText(), QStringLiteral("Exported 0 rows"));
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readLine().trimmed(), QByteArray("path,kind,size,logical,created,modified,last_used"));
    EXPECT_EQ(text(find(window.get(), "indexPath")),
              displayPath(Core::supportDir() + QStringLiteral("/index.sqlite")));
}

// The Ilvo model on disk: the Data tab shows its bytes with "Remove…", whose confirmation
// removes its folder and its model hub cache and leaves the line reading "Not installed".
TEST_F(SettingsWindow, RemovingIlvoFromTheDataTab) {
    IlvoRunner& ilvo = state.root().ilvo();
    const QString own = ilvo.modelFolder(ilvo.chosenModel());
    // Every file the engine names has to be there for installed() to be true; the content does not
    // matter here.
    for (const QString& file : IlvoEngine::files())
        TestEnv::writeFile(own + QLatin1Char('/') + file, QByteArray(5000, 'm'));
    const QString hub = IlvoRunner::hubFolder(ilvo.chosenModel());
    TestEnv::writeFile(hub + QStringLiteral("/blobs/weights"), QByteArray(300000, 'w'));
    ASSERT_TRUE(ilvo.installed());
    showTab("Data");
    caches->refresh();
    // The hub folder alone holds 300,000 bytes, so a larger sum shows that the model's own folder
    // was counted too. The refresh is needed because the files were written after SetUp.
    ASSERT_TRUE(QTest::qWaitFor([&] { return caches->modelBytes() > 300000; }, 10000));
    QQuickItem* remove = find(window.get(), "removeModel");
    ASSERT_NE(remove, nullptr);
    scrollTo(window.get(), "dataTab", remove);
    ASSERT_TRUE(remove->isVisible());
    EXPECT_EQ(text(find(window.get(), "modelsText")), caches->modelsText());
    save(window.get(), QStringLiteral("SettingsView-DataModel.png"));

    click(window.get(), remove);
    QQuickItem* title = nullptr;
    // The dialog opens a moment after the click. value(0) gives null while no title is visible, so
    // the poll can run safely on an empty list and keeps the item once it appears.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (title = QuickProbe::visible(window.get(), "dialogTitle").value(0)) != nullptr; },
        5000));
    EXPECT_EQ(text(title), QStringLiteral("Remove Ilvo?"));
    EXPECT_EQ(text(QuickProbe::visible(window.get(), "dialogMessage").value(0)),
              QStringLiteral("Frees the disk space. Answers already saved stay until you clear them; you can "
                             "install it again in Settings."));
    QQuickItem* accept = QuickProbe::visible(window.get(), "dialogAccept").value(0);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(text(accept), QStringLiteral("Remove"));
    save(window.get(), QStringLiteral("SettingsView-RemoveIlvo.png"));
    // Taken just before accepting, to show that the removal leaves the app's revision unchanged.
    const qint64 revision = state->revision();
    click(window.get(), accept);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(own) && !QFileInfo::exists(hub); }, 10000));
    // The folders disappear before the line is necessarily updated, so the text gets a wait of its
    // own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(find(window.get(), "modelsText")) == QStringLiteral("Not installed"); }, 10000));
    EXPECT_FALSE(remove->isVisible());
    EXPECT_EQ(state->revision(), revision);
    EXPECT_FALSE(state->hasToast());
}

}  // namespace

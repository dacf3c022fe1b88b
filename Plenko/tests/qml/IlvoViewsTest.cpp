// The Ilvo status line and the settings window's Ilvo tab, headless, over the fake core and a
// generated model: the lines the runner's states show with their buttons, hiding the hint,
// and the tab's rows, custom install and progress while a model installs. Any QML warning
// fails the test. Pictures are saved beside the test binary (IlvoStatusLine-*.png,
// IlvoSettingsTab-*.png).
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <thread>

#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "QuickProbe.h"
#include "StateFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;

const char* kLine = R"(
import QtQuick
import Plenko
Window {
    id: win
    required property AppState appState
    color: Theme.window
    IlvoStatusLine { objectName: "statusLine"; appState: win.appState; x: 20; y: 20; width: win.width - 40 }
})";

const char* kTab = R"(
import QtQuick
import Plenko
Window {
    id: win
    required property AppState appState
    color: Theme.window
    IlvoSettingsTab { appState: win.appState; anchors.fill: parent }
})";

class IlvoViews : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        QDir(QDir::homePath() + QStringLiteral("/.cache/huggingface")).removeRecursively();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        state().answer = [this](const json& r) { return answer(r); };
    }
    void TearDown() override {
        release = true;
        window.reset();
        engine.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    json answer(const json& r) {
        const std::string op = r["op"];
        if (op == "candidates") {
            if (r["limit"] == 1 && countFails) return {{"error", "database is locked"}};
            return {{"ok",
                     {{"counts", json::object()},
                      {"ilvoDone", 0},
                      {"ilvoTodo", todo},
                      {"ilvoWaitVision", waitVision},
                      {"ilvoImageTodo", 0},
                      {"rows", json::array()}}}};
        }
        if (op == "ilvo_pending") {
            // The second batch waits until the test lets it go.
            if (++batches > 1)
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            json rows = json::array();
            for (int i = 0; i < 4 && batches == 1; ++i) {
                const std::string p = "/h/" + std::to_string(i);
                rows.push_back({{"path", p}, {"key", "k"}, {"text", "photo " + p}});
            }
            return {{"ok", rows}};
        }
        if (op == "ilvo_set") {
            json rows = json::array();
            for (const json& item : r["items"]) {
                json c = fileRecord(1, item["path"], "a");
                c.update({{"is_keeper", false},
                          {"protected", false},
                          {"verdict", "review"},
                          {"score", 0.5},
                          {"confidence", 0.5},
                          {"reasons", json::array()},
                          {"idle_days", 1.0}});
                if (item["path"] == "/h/0") c["memory"] = 0.7;
                rows.push_back({{"was", "trash"}, {"row", c}});
            }
            return {{"ok", {{"stored", rows.size()}, {"rows", rows}}}};
        }
        if (op == "ilvo_clear") return {{"ok", {{"ok", true}}}};
        return {{"error", "unknown op: " + op}};
    }

    QQuickWindow* show(const char* qml, int width, int height) {
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get());
        component.setData(QByteArray(qml), QUrl(QStringLiteral("qrc:/IlvoViewsTest.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue(app.get())}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        if (!window) return nullptr;
        window->resize(width, height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(frameDrawn(window.get())) << "the view laid out";
        return window.get();
    }
    QString line() {
        QQuickItem* item = find(window.get(), "statusLine");
        return item ? item->property("line").toString() : QString();
    }
    void installModel() {
        IlvoFixture().write(app.root().ilvo().modelFolder(IlvoRunner::defaultModel()).toStdString());
    }
    // Saves the picture at the default width and at a small one.
    // Saves the picture at the default width and at a small one; a status line's window
    // takes the line's height.
    void picture(const QString& name, int width, int small) {
        auto fit = [&](int w) {
            ASSERT_TRUE(resizeTo(window.get(), QSize(w, window->height())));
            if (QQuickItem* line = find(window.get(), "statusLine")) {
                ASSERT_TRUE(resizeTo(window.get(), QSize(w, int(line->implicitHeight()) + 40)));
            }
        };
        fit(width);
        save(window.get(), name + QStringLiteral(".png"));
        fit(small);
        save(window.get(), name + QStringLiteral("-small.png"));
        fit(width);
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    qint64 todo = 0, waitVision = 0;
    bool countFails = false;
    std::atomic<int> batches{0};
    std::atomic<bool> release{false};
};

TEST_F(IlvoViews, StatusLineFollowsTheRunner) {
    start();
    QQuickWindow* w = show(kLine, 680, 96);
    ASSERT_NE(w, nullptr);

    // Not installed: the set-up hint, until it is hidden for good.
    EXPECT_EQ(line(), QStringLiteral("hint"));
    EXPECT_EQ(visible(w, "ilvoSetUp").size(), 1);
    picture(QStringLiteral("IlvoStatusLine-hint"), 680, 420);
    click(w, find(w, "ilvoHide"));
    EXPECT_EQ(line(), QStringLiteral("none"));
    EXPECT_TRUE(store().boolValue(QStringLiteral("ilvoHintDismissed")));
    EXPECT_FALSE(find(w, "statusLine")->isVisible());

    // Installed with files and photos waiting: the summary, counts fetched by the line itself.
    installModel();
    todo = 12;
    waitVision = 3;
    app.root().ilvo().stop();               // the runner sees its model: idle
    app->setRevision(app->revision() + 1);  // a new key: the counts are fetched again
    ASSERT_TRUE(QTest::qWaitFor([&] { return line() == QStringLiteral("summary"); }, 5000));
    EXPECT_EQ(texts(visible(w, "ilvoText")), QStringList{QStringLiteral("Ilvo hasn't read 12 files yet.")});
    EXPECT_EQ(text(find(w, "ilvoSecondText")),
              QStringLiteral("3 photos waiting for photo analysis, so Ilvo can read what's in them."));
    EXPECT_EQ(visible(w, "ilvoAsk").size(), 1);
    EXPECT_EQ(visible(w, "ilvoReadPhotos").size(), 1);
    picture(QStringLiteral("IlvoStatusLine-summary"), 680, 420);

    // Ask Ilvo with a count query that fails: the failure line and its retry.
    countFails = true;
    click(w, find(w, "ilvoAsk"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return line() == QStringLiteral("failed"); }, 20000));
    EXPECT_EQ(text(find(w, "ilvoText")), QStringLiteral("Ilvo stopped: database is locked"));
    EXPECT_EQ(text(find(w, "ilvoRetry")), QStringLiteral("Try Again"));
    picture(QStringLiteral("IlvoStatusLine-failed"), 680, 420);

    // Try Again: the pass runs; its second batch is held so the progress line stays.
    countFails = false;
    todo = 40;
    click(w, find(w, "ilvoRetry"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.root().ilvo().processed() == 4 && line() == QStringLiteral("progress"); }, 20000));
    EXPECT_EQ(text(find(w, "ilvoText")), QStringLiteral("Ilvo is double-checking 4 of 40…"));
    EXPECT_EQ(text(find(w, "ilvoMemories")), QStringLiteral("1 memory set aside"));
    EXPECT_EQ(find(w, "ilvoBar")->property("value").toDouble(), 4.0);
    picture(QStringLiteral("IlvoStatusLine-progress"), 680, 420);
    click(w, find(w, "ilvoPause"));
    EXPECT_EQ(app.root().ilvo().status(), QStringLiteral("idle"));
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->activity()->running().isEmpty(); }, 20000));
}

TEST_F(IlvoViews, SettingsTabWhileAModelInstalls) {
    // A hub that takes connections and never answers: the installation stays at its first file.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    start();
    app.root().ilvo().download().hub = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    QQuickWindow* w = show(kTab, 620, 560);
    ASSERT_NE(w, nullptr);

    EXPECT_EQ(text(find(w, "ilvoStatusText")), QStringLiteral("Not installed"));
    EXPECT_EQ(texts(visible(w, "ilvoModelTitle")),
              (QStringList{QStringLiteral("Ilvo Multilingual"), QStringLiteral("Ilvo"),
                           QStringLiteral("Ilvo Typed Decisions")}));
    EXPECT_EQ(visible(w, "ilvoInstall").size(), 3);
    EXPECT_FALSE(find(w, "ilvoAutoSwitch")->isEnabled());
    EXPECT_FALSE(find(w, "ilvoReadPhotos")->isEnabled());
    EXPECT_FALSE(find(w, "ilvoLog")->isVisible());

    // The custom field: enabled once the text holds "/", emptied after Install.
    QQuickItem* field = find(w, "ilvoRepoField");
    QQuickItem* custom = find(w, "ilvoCustomInstall");
    click(w, field);
    typeText(w, QStringLiteral("org"));
    EXPECT_FALSE(custom->isEnabled());
    typeText(w, QStringLiteral(" x"));
    EXPECT_FALSE(custom->isEnabled());
    field->setProperty("text", QStringLiteral(" me /x"));
    EXPECT_TRUE(custom->isEnabled());
    click(w, custom);  // passed on as typed: the runner refuses the space
    EXPECT_EQ(text(field), QString());
    EXPECT_EQ(text(find(w, "ilvoStatusText")),
              QStringLiteral("Error: Use a Hugging Face name like org/model"));

    // Install the first model: its row spins, the others wait, the progress line and log show.
    click(w, visible(w, "ilvoInstall").first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.isEmpty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return text(find(w, "ilvoStatusText")) == QStringLiteral("Installing…") &&
                   text(find(w, "ilvoProgressLine")) == QStringLiteral("Downloading model.safetensors…");
        },
        5000));
    EXPECT_EQ(text(find(w, "ilvoStatusText")), QStringLiteral("Installing…"));
    EXPECT_EQ(visible(w, "ilvoRowSpinner").size(), 1);
    EXPECT_EQ(visible(w, "ilvoInstall").size(), 2);
    for (QQuickItem* b : visible(w, "ilvoInstall")) EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(custom->isEnabled());
    EXPECT_EQ(text(find(w, "ilvoProgressLine")), QStringLiteral("Downloading model.safetensors…"));
    EXPECT_TRUE(find(w, "ilvoLog")->isVisible());
    picture(QStringLiteral("IlvoSettingsTab-installing"), 620, 480);
    scrollTo(w, "ilvoSettingsTab", find(w, "ilvoLog"));
    save(w, QStringLiteral("IlvoSettingsTab-installing-bottom.png"));

    // The hub goes away: the download fails and the tab says so.
    for (QTcpSocket* s : held) s->abort();
    silent.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.root().ilvo().busy(); }, 20000));
    EXPECT_TRUE(text(find(w, "ilvoStatusText")).startsWith(QStringLiteral("Error: ")))
        << text(find(w, "ilvoStatusText")).toStdString();
    EXPECT_EQ(visible(w, "ilvoInstall").size(), 3);
}

}  // namespace
}  // namespace fake

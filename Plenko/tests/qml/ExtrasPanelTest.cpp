// The Downloads pane, headless, as the settings window's Downloads tab shows it, over the state
// with the fake core, fake package managers in ~/.local/bin and a fake meaning model: rows,
// checkboxes and pills before, during and after a run, the bottom bar's cases, the log box, the
// package-manager notice with its copy (clipboard and toast) and open buttons, and the two
// toggles. Any QML warning fails the test. Pictures are saved beside the test binary
// (ExtrasPanel-{default,running,failed,nomanager}[-small].png).
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>

#include "Desktop.h"
#include "ExtrasFakes.h"
#include "ExtrasPanelModel.h"
#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "QuickProbe.h"
#include "ScanSettings.h"
#include "StateFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;
using Item = ExtrasInstaller::Item;

const char* kHost = R"(
import QtQuick
import Plenko
Window {
    id: win
    required property AppState appState
    color: Theme.window
    DownloadsTab { appState: win.appState; anchors.fill: parent }
})";

// Copies to the application's clipboard; records the addresses it is asked to open.
class TestDesktop final : public Desktop {
  public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    void copy(const QString& text) override { Desktop::system().copy(text); }
    QList<QUrl> opened;
};

constexpr QSize kTall{620, 1500};

class ExtrasPanelTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        QDir(QDir::homePath() + QStringLiteral("/.cache/huggingface")).removeRecursively();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        folder = std::make_unique<ToolFolder>();
        meaning = std::make_shared<FakeMeaningModel>();
        start();
        app.root().extras().setMeaningModel(meaning);
        // A hub address nobody listens on: the Ilvo download fails at once.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        app.root().ilvo().download().hub = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    }
    void TearDown() override {
        window.reset();
        engine.reset();
        StateTest::TearDown();
        folder.reset();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    QQuickWindow* show() {
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        // Tall enough for the whole pane, so that every control can be clicked.
        window.reset(showHost(*engine, kHost, QStringLiteral("ExtrasPanelTest.qml"), app.get(), kTall));
        if (!window) return nullptr;
        panel()->setDesktop(&desktop);
        EXPECT_TRUE(frameDrawn(window.get())) << "the pane laid out";
        return window.get();
    }
    ExtrasPanelModel* panel() {
        return find(window.get(), "extrasPanel")->property("panel").value<ExtrasPanelModel*>();
    }
    ExtrasInstaller& extras() { return app.root().extras(); }
    // One property of each row's items named `name`, top to bottom.
    QStringList rowTexts(const char* name) { return texts(visible(window.get(), name)); }
    QList<bool> checks(const char* property) {
        QList<bool> out;
        for (QQuickItem* c : visible(window.get(), "itemCheck")) out.append(c->property(property).toBool());
        return out;
    }
    QQuickItem* row(int index) { return visible(window.get(), "extrasRow").value(index); }
    QQuickItem* inRow(int index, const char* name) { return namedBelow({row(index)}, name).value(0); }
    bool shows(const char* name) { return shown(name) != nullptr; }
    // The one visible item named `name` (the rows each have their own hidden copies).
    QQuickItem* shown(const char* name) {
        const QList<QQuickItem*> items = visible(window.get(), name);
        EXPECT_LE(items.size(), 1) << name;
        return items.value(0);
    }
    // Saves the whole pane at the settings window's width and at a small one.
    void picture(const QString& name) {
        for (const auto& [width, suffix] : {std::pair{620, ""}, std::pair{440, "-small"}}) {
            ASSERT_TRUE(resizeTo(window.get(), QSize(width, kTall.height())));
            const int height = int(find(window.get(), "extrasPanel")->implicitHeight()) + 40;
            window->resize(width, height);
            save(window.get(), name + QLatin1String(suffix) + QStringLiteral(".png"));
        }
        ASSERT_TRUE(resizeTo(window.get(), kTall));
    }
    bool runEnds() {
        return QTest::qWaitFor([&] { return !extras().running(); }, 20000);
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<ToolFolder> folder;
    std::shared_ptr<FakeMeaningModel> meaning;
    TestDesktop desktop;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(ExtrasPanelTest, RowsAndTheBarBeforeARun) {
    folder->manager(QStringLiteral("brew"));
    folder->present({ExtrasInstaller::tools()[1]});
    QQuickWindow* w = show();
    ASSERT_NE(w, nullptr);

    EXPECT_EQ(rowTexts("itemTitle"),
              (QStringList{"Command-line tools", "Documents tools", "Ghostscript (optional, AGPL)",
                           "Ilvo decision model", "Photo understanding"}));
    EXPECT_EQ(rowTexts("itemSize").mid(0, 3), (QStringList{"≈ 200 MB", "≈ 15 MB", "≈ 60 MB"}));
    // The Photos part's own size, as every screen gives it; the text part it brings is said.
    EXPECT_EQ(rowTexts("itemSize")[4], QStringLiteral("≈ 335.5 MB"));
    EXPECT_TRUE(
        rowTexts("itemText")[4].endsWith(QStringLiteral(" The text part comes first, ≈ 661 MB more.")))
        << rowTexts("itemText")[4].toStdString();
    // Nobody picked an Ilvo checkpoint: the row does not say so.
    EXPECT_TRUE(rowTexts("itemText")[3].startsWith(QStringLiteral("The default checkpoint (")))
        << rowTexts("itemText")[3].toStdString();
    EXPECT_EQ(text(inRow(0, "itemText")),
              QStringLiteral(
                  "Open-source tools from your system's packages (or Homebrew, when it is installed): "
                  "ffmpeg (video compression that keeps HDR), JPEG XL (lossless re-packing of big JPEGs), "
                  "WebP (WebP output)."));
    EXPECT_EQ(
        text(inRow(1, "itemText")),
        QStringLiteral("For Shrink Documents: qpdf (lossless PDF re-packing), zstd (tar.zst archives), 7-Zip "
                       "(7z archives). Open source (Apache-2.0, BSD, LGPL), from your system's packages."));
    EXPECT_TRUE(text(inRow(3, "itemText")).contains(QStringLiteral("(b71d402/ilvo-multilingual-mlx)")));
    EXPECT_EQ(rowTexts("itemPill"), QStringList(5, QStringLiteral("Not installed")));
    for (QQuickItem* label : visible(w, "pillText")) EXPECT_EQ(label->property("lineCount").toInt(), 1);
    EXPECT_EQ(checks("checked"), (QList<bool>{true, false, false, true, true}));
    EXPECT_EQ(checks("enabled"), QList<bool>(5, true));
    // The tool ticks: JPEG XL is there.
    QList<bool> ticks;
    for (QQuickItem* t : namedBelow({row(0)}, "toolTick")) ticks.append(t->property("installed").toBool());
    EXPECT_EQ(texts(namedBelow({row(0)}, "toolTick")).size(), 3);
    EXPECT_EQ(ticks.count(true), 1);
    EXPECT_FALSE(shows("managerNotice"));  // brew is there

    EXPECT_TRUE(shows("downloadSelected"));
    EXPECT_FALSE(shows("runningText"));
    EXPECT_EQ(text(find(w, "consentText")),
              QStringLiteral(
                  "By pressing this you agree to download Command-line tools, Ilvo decision model, Photos "
                  "part of the meaning model."));
    EXPECT_FALSE(shows("logButton"));
    EXPECT_FALSE(shows("logBox"));
    EXPECT_FALSE(shown("ilvoAutoSwitch")->isEnabled());
    EXPECT_TRUE(shown("visionAutoSwitch")->isEnabled());
    picture(QStringLiteral("ExtrasPanel-default"));
    // Titles are whole at the settings window's width (a fraction of a pixel less elides them).
    for (QQuickItem* t : visible(w, "itemTitle"))
        EXPECT_GE(t->width(), t->implicitWidth()) << text(t).toStdString();

    // Ticking the documents tools adds them to the consent line in item order.
    click(w, visible(w, "itemCheck")[1]);
    EXPECT_TRUE(extras().selected().contains(Item::docs));
    EXPECT_EQ(
        text(find(w, "consentText")),
        QStringLiteral("By pressing this you agree to download Command-line tools, Documents tools, Ilvo "
                       "decision model, Photos part of the meaning model."));
    click(w, visible(w, "itemCheck")[1]);
    EXPECT_FALSE(extras().selected().contains(Item::docs));
    EXPECT_FALSE(visible(w, "itemCheck")[1]->property("checked").toBool());

    // An installed item: ticked, disabled and green whether or not it is selected, and never in
    // the consent line.
    folder->present({ExtrasInstaller::ghostscript()});
    meaning->towers = GemmaTower::text | GemmaTower::vision;
    panel()->refresh();
    EXPECT_EQ(checks("checked"), (QList<bool>{true, false, true, true, true}));
    EXPECT_EQ(checks("enabled"), (QList<bool>{true, true, false, true, false}));
    EXPECT_EQ(text(inRow(2, "itemPill")), QStringLiteral("Installed"));
    EXPECT_EQ(text(inRow(4, "itemPill")), QStringLiteral("Installed"));
    EXPECT_EQ(
        text(find(w, "consentText")),
        QStringLiteral("By pressing this you agree to download Command-line tools, Ilvo decision model."));

    // The photos toggle writes the setting; the Ilvo one is enabled once its model is there.
    const bool vision = app->scanSettings()->visionAuto();
    click(w, shown("visionAutoSwitch"));
    EXPECT_EQ(app->scanSettings()->visionAuto(), !vision);
    IlvoFixture().write(app.root().ilvo().modelFolder(IlvoRunner::defaultModel()).toStdString());
    panel()->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("ilvoAutoSwitch")->isEnabled(); }, 5000));
    EXPECT_TRUE(shown("ilvoAutoSwitch")->isEnabled());
    click(w, shown("ilvoAutoSwitch"));
    EXPECT_TRUE(app->scanSettings()->ilvoAuto());

    // Nothing missing ticked, then nothing missing at all.
    extras().setSelected(Item::tools, false);
    EXPECT_FALSE(shows("downloadSelected"));
    EXPECT_EQ(text(find(w, "idleText")), QStringLiteral("Nothing selected"));
    folder->present(ExtrasInstaller::tools() + ExtrasInstaller::docTools());
    panel()->refresh();
    EXPECT_EQ(text(find(w, "idleText")), QStringLiteral("Everything is installed"));
    EXPECT_EQ(checks("enabled"), QList<bool>(5, false));
}

// A panel lists nothing until it is handed the installer; the Ilvo row and its setting follow
// the runner it is handed, and go back to nothing without one.
TEST_F(ExtrasPanelTest, RowsFollowTheServicesThePanelIsHanded) {
    ExtrasPanelModel panel;
    panel.setScanSettings(app->scanSettings());
    panel.setNotices(app->notices());
    panel.setPermissions(app->permissions());
    EXPECT_EQ(panel.rowCount(), 0);
    EXPECT_EQ(panel.bar(), QStringLiteral("idle"));
    EXPECT_EQ(panel.consentText(), QString());
    EXPECT_FALSE(panel.running());
    panel.start();
    EXPECT_FALSE(extras().running());

    QSignalSpy reset(&panel, &QAbstractItemModel::modelReset);
    panel.setExtras(&extras());
    EXPECT_EQ(reset.size(), 1);
    ASSERT_EQ(panel.rowCount(), 5);
    EXPECT_EQ(panel.bar(), QStringLiteral("download"));
    const QModelIndex ilvoRow = panel.index(3);
    EXPECT_FALSE(panel.data(ilvoRow, int(ExtrasPanelModel::Role::text))
                     .toString()
                     .contains(QStringLiteral("(b71d402/ilvo-multilingual-mlx)")));

    IlvoFixture().write(app.root().ilvo().modelFolder(IlvoRunner::defaultModel()).toStdString());
    EXPECT_FALSE(panel.ilvoAutoEnabled());
    panel.setIlvo(&app.root().ilvo());
    EXPECT_TRUE(panel.ilvoAutoEnabled());
    EXPECT_TRUE(panel.data(ilvoRow, int(ExtrasPanelModel::Role::text))
                    .toString()
                    .contains(QStringLiteral("(b71d402/ilvo-multilingual-mlx)")));
    panel.setIlvo(nullptr);
    EXPECT_FALSE(panel.ilvoAutoEnabled());

    panel.setExtras(nullptr);
    EXPECT_EQ(panel.rowCount(), 0);
    EXPECT_EQ(panel.log(), QString());
}

TEST_F(ExtrasPanelTest, ARunFromWaitingToItsOutcomesWithTheLog) {
    folder->manager(QStringLiteral("brew"));
    ToolFolder::touch("fake-hold");
    ToolFolder::touch("fake-fail");
    meaning->failWith = QStringLiteral("Download failed (404) for model.vision.safetensors");
    QQuickWindow* w = show();
    ASSERT_NE(w, nullptr);

    click(w, find(w, "downloadSelected"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToolFolder::calls().size() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shows("runningText") && rowTexts("itemPill").value(0) == QStringLiteral("Installing…");
        },
        5000));
    EXPECT_TRUE(shows("runningText"));
    EXPECT_EQ(text(find(w, "runningText")),
              QStringLiteral("Downloading. You can carry on; it keeps going in the background."));
    EXPECT_FALSE(shows("downloadSelected"));
    EXPECT_EQ(checks("enabled"), QList<bool>(5, false));
    EXPECT_EQ(rowTexts("itemPill"),
              (QStringList{"Installing…", "Not installed", "Not installed", "Waiting", "Waiting"}));
    EXPECT_TRUE(inRow(0, "pillSpinner")->isVisible());
    EXPECT_FALSE(inRow(3, "pillSpinner")->isVisible());
    EXPECT_TRUE(shows("logButton"));  // the command line is the log's first line
    picture(QStringLiteral("ExtrasPanel-running"));

    QFile::remove(ToolFolder::home("fake-hold"));
    ASSERT_TRUE(runEnds());
    const QStringList outcomes{"brew install failed. See the log.", "Not installed", "Not installed",
                               "Ilvo didn't install. See the log.",
                               "The Photos part didn't download. See Settings › Search & AI."};
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowTexts("itemPill") == outcomes && shows("downloadSelected"); }, 5000));
    EXPECT_EQ(rowTexts("itemPill"), outcomes);
    // Still missing and still ticked: offered again.
    EXPECT_TRUE(shows("downloadSelected"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Some downloads failed. See Settings › Downloads."));

    // The log box shows the whole log and follows its end while it is open.
    EXPECT_EQ(text(find(w, "logButton")), QStringLiteral("Show Log"));
    click(w, find(w, "logButton"));
    EXPECT_TRUE(shows("logBox"));
    EXPECT_EQ(text(find(w, "logButton")), QStringLiteral("Hide Log"));
    EXPECT_EQ(text(find(w, "logText")), extras().log());
    // A long pill message wraps to two lines at most, even in a narrow window.
    ASSERT_TRUE(resizeTo(w, QSize(440, kTall.height())));
    for (int i : {0, 3, 4}) {
        QQuickItem* label = inRow(i, "pillText");
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->property("lineCount").toInt(), 2) << i;
        EXPECT_EQ(label->property("horizontalAlignment").toInt(), int(Qt::AlignRight));
    }
    picture(QStringLiteral("ExtrasPanel-failed"));

    // A second run empties the log (the button goes, the open box stays) and the box follows
    // the new lines.
    QFile::remove(ToolFolder::home("fake-fail"));
    ToolFolder::touch("fake-chatty");
    meaning->failWith.reset();
    click(w, find(w, "downloadSelected"));
    EXPECT_TRUE(shows("logBox"));
    ASSERT_TRUE(runEnds());
    auto* flick = find(w, "logBox")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    // The box follows the last line once it is laid out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qreal end = flick->property("contentHeight").toReal() - flick->height();
            return text(find(w, "logText")) == extras().log() && end > 0 &&
                   std::abs(flick->property("contentY").toReal() - end) <= 1.0;
        },
        5000));
    EXPECT_EQ(text(find(w, "logText")), extras().log());
    const qreal bottom = flick->property("contentHeight").toReal() - flick->height();
    ASSERT_GT(bottom, 0);
    EXPECT_NEAR(flick->property("contentY").toReal(), bottom, 1.0);
    EXPECT_EQ(text(inRow(0, "itemPill")), QStringLiteral("Installed"));
    EXPECT_EQ(text(inRow(4, "itemPill")), QStringLiteral("Installed"));
}

// At the settings window's size the log opens below the fold: "Show Log" scrolls the tab so
// that the whole box is in view.
TEST_F(ExtrasPanelTest, ShowLogBringsTheLogIntoView) {
    folder->manager(QStringLiteral("brew"));
    ToolFolder::touch("fake-fail");
    meaning->failWith = QStringLiteral("No connection to the model server");
    QQuickWindow* w = show();
    ASSERT_NE(w, nullptr);
    click(w, find(w, "downloadSelected"));
    ASSERT_TRUE(runEnds());
    ASSERT_TRUE(resizeTo(w, QSize(620, 620)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("logButton"); }, 5000));
    scrollTo(w, "downloadsTab", find(w, "logButton"));  // the end of the tab, the button at its foot
    QQuickItem* button = find(w, "logButton");
    ASSERT_LE(button->mapToScene(QPointF(0, button->height())).y(), w->height());
    click(w, button);
    QQuickItem* box = find(w, "logBox");
    const auto inView = [&] {
        const qreal top = box->mapToScene(QPointF()).y(),
                    bottom = box->mapToScene(QPointF(0, box->height())).y();
        return box->isVisible() && top >= 0 && bottom <= w->height();
    };
    EXPECT_TRUE(QTest::qWaitFor(inView, 5000)) << box->mapToScene(QPointF(0, box->height())).y();
    EXPECT_TRUE(text(find(w, "logText")).contains(QStringLiteral("No connection to the model server")));
    save(w, QStringLiteral("ExtrasPanel-log.png"));
}

TEST_F(ExtrasPanelTest, WithoutAPackageManagerTheToolsRowOffersTheCommandAndTheSite) {
    folder->present({ExtrasInstaller::tools()[0]});  // ffmpeg is there
    QQuickWindow* w = show();
    ASSERT_NE(w, nullptr);

    // Only the tools row shows the notice.
    ASSERT_EQ(visible(w, "managerNotice").size(), 1);
    EXPECT_EQ(namedBelow({row(0)}, "managerNotice").value(0), visible(w, "managerNotice")[0]);
    EXPECT_EQ(text(shown("noticeText")),
              QStringLiteral(
                  "ffmpeg, JPEG XL and WebP are installed with your system's packages: copy the install "
                  "command and run it in a terminal (or install Homebrew from brew.sh), then come back."));
    EXPECT_EQ(text(shown("copyCommand")), QStringLiteral("Copy Install Command"));
    EXPECT_EQ(text(shown("openSite")), QStringLiteral("Open brew.sh"));
    EXPECT_TRUE(shows("downloadSelected"));  // still offered
    picture(QStringLiteral("ExtrasPanel-nomanager"));

    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    click(w, shown("copyCommand"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install libjxl-tools webp"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Copied. Paste it into a terminal."));
    EXPECT_FALSE(app->toast()->undoBatch.has_value());
    // The ticked document rows add their missing packages.
    extras().setSelected(Item::docs, true);
    EXPECT_EQ(panel()->installCommand(), QStringLiteral("sudo apt install libjxl-tools webp qpdf zstd 7zip"));
    click(w, shown("openSite"));
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl(QStringLiteral("https://brew.sh"))});

    // A run marks the package-manager items skipped, in orange.
    extras().setSelected(Item::ilvo, false);
    extras().setSelected(Item::photos, false);
    click(w, find(w, "downloadSelected"));
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(text(inRow(0, "itemPill")),
              QStringLiteral("ffmpeg, JPEG XL and WebP: run the install command"));
    EXPECT_EQ(text(inRow(1, "itemPill")), QStringLiteral("Needs the install command"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Optional components installed"));

    // A package manager turns up: the notice goes at the next showing.
    folder->manager(QStringLiteral("pkcon"));
    find(w, "extrasPanel")->setVisible(false);
    find(w, "extrasPanel")->setVisible(true);
    EXPECT_FALSE(shows("managerNotice"));
}

}  // namespace
}  // namespace fake

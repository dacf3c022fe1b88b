// The Browse page's meaning-search tip and captions over the application's own meaning-index
// runner, in a window: "Get it (" with the catalogue's size of the text part, the download from
// a local hub with its progress row in place of the button, a failed download's message above
// the button, the progress as a whole percentage, the installed model's "Index now" once the
// statistics say nothing is indexed, the button off while the runner loads, and the All Files
// captions that follow the indexing pass and the count of indexed files. Pictures:
// BrowseTipTest-get, -downloading, -failed, -index and -small (980 x 640).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>

#include "BrowsePage.h"
#include "BrowseTexts.h"
#include "BrowseViewModel.h"
#include "BrowseWindow.h"
#include "EmbedCatalog.h"
#include "EmbedFixture.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "HubServer.h"
#include "IndexFakes.h"
#include "QuickProbe.h"

namespace {

using json = nlohmann::json;

class BrowseTipTest : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // No roots and no files; the meaning store's count of files is `indexed` (none: the
        // statistics cannot be read).
        fake::state().answer = [this](const json& request) -> json {
            const std::string op = request.value("op", "");
            if (op == "roots") return {{"ok", json::array()}};
            if (op == "files") return {{"ok", {{"total", 0}, {"rows", json::array()}}}};
            if (op == "embed_stats" && indexed.load() >= 0)
                return {{"ok",
                         {{"total", indexed.load()},
                          {"text", indexed.load()},
                          {"image", 0},
                          {"audio", 0},
                          {"pending", 0},
                          {"bytes", 0}}}};
            return {{"error", "unknown op: " + op}};
        };
        start();
        runner().setAutoIndex(false);
    }

    EmbedRunner& runner() { return app.root().embed(); }

    bool load() {
        if (!loadWindow(browsefake::kBrowseViewWindow, "qrc:/Plenko/BrowseTipHarness.qml")) return false;
        auto* view = window->findChild<QQuickItem*>(QStringLiteral("browseView"));
        vm = view ? view->property("viewModel").value<BrowseViewModel*>() : nullptr;
        return vm && QTest::qWaitFor([&] { return vm->page() != nullptr; }, 2000);
    }

    // Reads the statistics again and waits until the page has them.
    void readStats(qint64 total) {
        indexed = total;
        TestEnv::waitFor(runner().refreshStats());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return vm->embedState().stats == std::optional<qint64>(total); }, 5000));
        QTest::qWait(20);
    }

    QString text(const char* name) const {
        QQuickItem* item = visible(name);
        return item ? item->property("text").toString() : QStringLiteral("(hidden)");
    }

    std::atomic<qint64> indexed{-1};
    BrowseViewModel* vm = nullptr;
};

TEST_F(BrowseTipTest, GetItDownloadsTheTextPartThroughTheRunner) {
    ASSERT_TRUE(load());
    const std::optional<EmbedVariant> variant = EmbedCatalog::variant(runner().variantID());
    ASSERT_TRUE(variant);
    const qint64 size = variant->bytes.at(QStringLiteral("text"));
    ASSERT_GT(size, 0);
    ASSERT_NE(visible("searchTip"), nullptr);
    EXPECT_EQ(vm->tipHeadline(), QStringLiteral("Search by what's in your files"));
    EXPECT_EQ(text("tipButton"), QStringLiteral("Get it (") + Fmt::bytes(size) + QLatin1Char(')'));
    EXPECT_EQ(visible("tipProgress"), nullptr);
    EXPECT_EQ(visible("tipError"), nullptr);
    QuickProbe::save(window, QStringLiteral("BrowseTipTest-get.png"));

    // A local hub serving the text part; the first attempt is refused.
    const QString served = TestEnv::freshDir(QStringLiteral("served"));
    EmbedFixture model;
    model.towers = {"text"};
    model.write(served.toStdString());
    HubServer hub(served);
    runner().download().hub = hub.address();
    hub.statusFor[QStringLiteral("tokenizer_config.json")] = 500;
    click(visible("tipButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner().status().kind == EmbedRunner::Kind::failed; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("tipError") != nullptr; }, 2000));
    EXPECT_FALSE(runner().status().message.isEmpty());
    EXPECT_EQ(text("tipError"), runner().status().message);
    // The button stays below the message for another attempt.
    QQuickItem* button = visible("tipButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_GT(button->mapToScene({0, 0}).y(), visible("tipError")->mapToScene({0, 0}).y());
    QuickProbe::save(window, QStringLiteral("BrowseTipTest-failed.png"));

    // The second one stops half way through that file: the progress row stands in place of the
    // button.
    hub.statusFor.clear();
    hub.hold = QStringLiteral("tokenizer_config.json");
    click(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.holding(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("tipProgress") != nullptr; }, 20000));
    EXPECT_EQ(visible("tipButton"), nullptr);
    EXPECT_EQ(visible("tipError"), nullptr);
    EXPECT_EQ(text("tipProgressText"),
              QStringLiteral("Downloading… %1%").arg(BrowseTexts::percent(runner().status().fraction)));
    QuickProbe::save(window, QStringLiteral("BrowseTipTest-downloading.png"));

    // Done: the text part is there; until the statistics are read the tip stays away, and with
    // nothing indexed it offers the first indexing.
    hub.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner().installedTowers().testFlag(GemmaTower::text); }, 20000))
        << runner().statusText().toStdString() << " " << hub.requests.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("searchTip") == nullptr; }, 5000));
    readStats(0);
    ASSERT_NE(visible("searchTip"), nullptr);
    EXPECT_EQ(vm->tipHeadline(), QStringLiteral("Indexing hasn't run yet"));
    EXPECT_EQ(text("tipButton"), QStringLiteral("Index now"));
    QuickProbe::save(window, QStringLiteral("BrowseTipTest-index.png"));
    window->resize(980, 640);
    QTest::qWait(50);
    QuickProbe::save(window, QStringLiteral("BrowseTipTest-small.png"));
    readStats(12);
    EXPECT_EQ(visible("searchTip"), nullptr);
}

TEST_F(BrowseTipTest, ProgressIndexNowTheBusyButtonAndTheCaptions) {
    ASSERT_TRUE(load());
    // The progress as the runner reports it, rounded half away from zero.
    for (const auto& [fraction, shown] :
         {std::pair{0.125, "Downloading… 13%"}, {0.005, "Downloading… 1%"}, {1.0, "Downloading… 100%"}}) {
        EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::downloading(fraction));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible("tipProgress") != nullptr; }, 2000));
        EXPECT_EQ(text("tipProgressText"), QString::fromUtf8(shown));
        EXPECT_EQ(visible("tipButton"), nullptr);
    }
    // Loading: the button is there but off.
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("tipButton") != nullptr; }, 2000));
    EXPECT_FALSE(visible("tipButton")->isEnabled());
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::idle());

    // The text part on disk, nothing indexed yet.
    const QString folder = runner().directory(runner().variantID()).value_or(QString());
    ASSERT_FALSE(folder.isEmpty());
    fake::installFiles(folder, GemmaTower::text);
    readStats(0);
    QQuickItem* button = visible("tipButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    // "Index now" starts a pass of the runner.
    QSignalSpy running(&runner(), &EmbedRunner::runningChanged);
    click(button);
    ASSERT_TRUE(!running.isEmpty() || running.wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner().running(); }, 20000));

    // Loading: no tip for an installed model.
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("searchTip") == nullptr; }, 2000));

    // All Files by meaning: the pass's progress, then the count of indexed files.
    BrowsePage* page = vm->page();
    page->setScopeName(QStringLiteral("files"));
    page->setFindScopeName(QStringLiteral("contents"));
    page->setQuery(QStringLiteral("tax return"));
    ASSERT_TRUE(page->contentsOn());
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::indexing(1234, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text("filesCaption").startsWith(QStringLiteral("Indexing contents… 1,234/5,000")); },
        5000));
    EXPECT_TRUE(text("filesCaption").endsWith(QStringLiteral(" — results will improve")));
    EXPECT_FALSE(vm->tipButtonEnabled());
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::idle());
    readStats(4321);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 5000));
    EXPECT_EQ(text("filesCaption"), QStringLiteral("0 matches by meaning · searched 4,321 indexed files"));
}

}  // namespace

// The window beside a share that stops answering while it is open (the core's test share, a
// FUSE file system whose program is stopped): Browse's list and the trash sheet asked the share
// whether a path was a folder, and Put Back of an item trashed on it looked at it, on the GUI
// thread, so that the window froze for as long as the share kept silent; and one look at the
// share's Trash held every read behind it, so that History read "Nothing trashed yet" and Home
// showed a bare spinner. Now each of these is answered on screen while the share is still silent,
// the share named where it counts.
//
// The share is continued by a watchdog long before the test's time-out, so that a window frozen
// on it fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "AppState.h"
#include "AppWindows.h"
#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "Core.h"
#include "QuickProbe.h"
#include "ScanRun.h"
#include "ScanStart.h"
#include "TestMain.h"
#include "TrashRequest.h"
#include "hung_share.h"

namespace {

using namespace QuickProbe;
using namespace std::chrono_literals;

// How long a click may take to be answered here: far less than the share stays silent, far more
// than the core's deadline for a disk (1.5 s) and a loaded machine's drawing need.
constexpr int kAnswerMs = 10000;
// How long the share stays silent at most before the watchdog continues it.
constexpr auto kSilence = 60s;

// Continues the share after kSilence unless stopped first.
class Watchdog {
  public:
    explicit Watchdog(pid_t share)
        : m_thread([this, share] {
              std::unique_lock lock(m_m);
              if (!m_cv.wait_for(lock, kSilence, [this] { return m_over; })) {
                  m_fired = true;
                  ::kill(share, SIGCONT);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_m);
            m_over = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    bool fired() const { return m_fired; }

  private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_over = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

class WindowBesideHungShare : public appwindows::AppWindowTest {
  protected:
    void SetUp() override {
        top = QDir::homePath() + QStringLiteral("/media/SHARE");
        if (const std::string why = share.mount_or_why(HUNG_SHARE, top.toStdString()); !why.empty())
            GTEST_SKIP() << why;
        AppWindowTest::SetUp();
    }
    // The share answers again before the application ends: a look still waiting on it ends then.
    void TearDown() override {
        if (share.hung()) share.answer_again();
        if (app) AppWindowTest::TearDown();
    }

    // Scans `roots` and waits for the scan to end.
    void scanAndWait(const QStringList& roots) {
        AppState& state = app->state();
        ASSERT_TRUE(TestEnv::startScan(state, roots));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 60000));
    }

    // Waits for `answered` after a click; the time it took, or -1 when it did not come in time.
    static qint64 answerTime(const std::function<bool()>& answered) {
        QElapsedTimer clock;
        clock.start();
        if (!QTest::qWaitFor(answered, kAnswerMs)) return -1;
        return clock.elapsed();
    }

    QString top;
    HungShare share;
};

}  // namespace

TEST_F(WindowBesideHungShare, EveryClickIsAnsweredWhileTheShareIsSilent) {
    const QString home = TestEnv::freshDir(QStringLiteral("HungWindowHome"));
    TestEnv::writeFile(home + QStringLiteral("/notes.txt"), QByteArray(5000, 'n'));
    TestEnv::writeFile(home + QStringLiteral("/Projects/plan.txt"), QByteArray(9000, 'p'));
    scanAndWait(QStringList{home, top});
    AppState& state = app->state();
    // An item trashed on the share: its place in the share's Trash is the share's one file.
    const QString kept = top + QStringLiteral("/kept.bin");
    nlohmann::json items = nlohmann::json::array();
    items.push_back({{"original", (top + QStringLiteral("/report.bin")).toStdString()},
                     {"trashed", kept.toStdString()},
                     {"size", 4096}});
    TestEnv::waitFor(Core::shared().run(
        {{"op", "trash_record"}, {"batch", "on the share"}, {"source", "manual"}, {"items", items}}));

    ASSERT_TRUE(share.hang());
    const Watchdog watchdog(share.pid());
    // A scan after the share stopped: every page reads the index anew.
    scanAndWait(QStringList{home, top});
    EXPECT_TRUE(state.toastText().endsWith(QStringLiteral(" \u00b7 SHARE does not answer")))
        << state.toastText().toStdString();

    // History lists the batch, and Put Back of it says the share does not answer.
    QTest::keyClick(window, Qt::Key_8, Qt::ControlModifier);
    const qint64 history = answerTime([&] {
        QQuickItem* list = find(window, "trashList");
        return list && list->isVisible() && !visible(window, "putBackButton").isEmpty();
    });
    EXPECT_GE(history, 0) << "History did not list the batch";
    QQuickItem* placeholder = find(window, "trashPlaceholder");
    EXPECT_TRUE(placeholder && !placeholder->isVisible());
    if (history >= 0) {
        click(window, visible(window, "putBackButton").front());
        const qint64 putBack =
            answerTime([&] { return state.errorText().contains(QStringLiteral("SHARE does not answer")); });
        EXPECT_GE(putBack, 0) << "Put Back was not answered; alert: " << state.errorText().toStdString();
        for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
            ASSERT_TRUE(resizeTo(window, size));
            save(window, QStringLiteral("WindowBesideHungShare-putBack-%1.png").arg(size.width()));
        }
        std::cout << "History listed the batch in " << history << " ms; Put Back answered in " << putBack
                  << " ms\n";
        state.clearError();
    }

    // Browse's list of the share's folder, from the index.
    QTest::keyClick(window, Qt::Key_3, Qt::ControlModifier);
    auto* vm = find(window, "browseView")->property("viewModel").value<BrowseViewModel*>();
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, kAnswerMs));
    BrowsePage* page = vm->page();
    page->setModeName(QStringLiteral("list"));
    page->go(top);
    const qint64 browse = answerTime([&] {
        QQuickItem* table = find(window, "tableView");
        return vm->content() == QStringLiteral("browser") && table && table->isVisible() &&
               std::any_of(page->items().begin(), page->items().end(),
                           [&](const BrowserItem& i) { return i.path == kept; });
    });
    EXPECT_GE(browse, 0) << "Browse did not list the share; content: " << vm->content().toStdString();

    // The trash sheet for the share's file.
    state.setPendingTrash(TrashRequest({TrashItem{kept, 4096}}, QStringLiteral("manual")));
    const qint64 sheet = answerTime([&] { return !visible(window, "trashTile").isEmpty(); });
    EXPECT_GE(sheet, 0) << "the trash sheet did not show";
    state.setPendingTrash(std::nullopt);

    // Home, with its figures.
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    const qint64 homeShown = answerTime([&] {
        QQuickItem* content = find(window, "overviewContent");
        return content && content->isVisible();
    });
    EXPECT_GE(homeShown, 0) << "Home showed no figures";
    save(window, QStringLiteral("WindowBesideHungShare-home.png"));
    std::cout << "Browse listed the share in " << browse << " ms; the trash sheet showed in " << sheet
              << " ms; Home in " << homeShown << " ms\n";
    EXPECT_FALSE(watchdog.fired()) << "the window waited on the share until the watchdog continued it";
}

// The tray icon's menu, headless: a left click on the icon opens the main window, a menu that
// grows while open (the disk line arrives after it showed) stays on its screen, and another
// window of the application taking the focus closes it.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <cstring>
#include <memory>

#include "AppState.h"
#include "BuiltState.h"
#include "Core.h"
#include "Defaults.h"
#include "Fmt.h"
#include "KeepAwake.h"
#include "MenuBarContent.h"
#include "ShellFakes.h"
#include "TestMain.h"
#include "TrayMenu.h"

namespace {

class QuietKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

using shellfake::fakeFree;
using shellfake::fakeIsRead;
using shellfake::fakeOpen;
using shellfake::fakeScanStart;

// A core whose overview gives a disk; every other request fails.
char* fakeQuery(const char* text) {
    const bool overview = std::strstr(text, "\"overview\"") != nullptr;
    return strdup(overview
                      ? R"({"ok":{"files":0,"bytes":0,"roots":[],"top_files":[],"top_folders":[],)"
                        R"("dup_groups":0,"dup_wasted":0,"trash_count":0,"trash_bytes":0,"review_count":0,)"
                        R"("review_bytes":0,"grew":[],"disk":{"total":500000000000,"free":123400000000}}})"
                      : R"({"error":"unknown"})");
}
void fakeCancel() {}

class Tray : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults = std::make_unique<Defaults>(
            TestEnv::freshDir(QStringLiteral("tray")) + QStringLiteral("/s.json"),
            QStringList{QStringLiteral("test"), QStringLiteral("-mobileclipRemoved"), QStringLiteral("1")});
        AppRoot::Deps deps;
        deps.defaults = defaults.get();
        deps.keepAwake = &keepAwake;
        deps.core = &core;
        state.reset(std::make_unique<AppRoot>(std::move(deps)));
        MenuBarContent::Links links;
        links.core = &core;
        links.openMain = [this] { ++mainsOpened; };
        content = std::make_unique<MenuBarContent>(state.get()->scanRun(), links);
        tray = std::make_unique<TrayMenu>(content.get());
    }

    void TearDown() override {
        tray.reset();
        content.reset();
        state.reset();
    }

    Core core{CoreApi{fakeOpen, fakeQuery, fakeIsRead, fakeFree, fakeScanStart, fakeCancel}};
    QuietKeepAwake keepAwake;
    std::unique_ptr<Defaults> defaults;
    BuiltState state;
    std::unique_ptr<MenuBarContent> content;
    std::unique_ptr<TrayMenu> tray;
    int mainsOpened = 0;
};

TEST_F(Tray, ALeftClickOpensTheMainWindow) {
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(mainsOpened, 1);
    emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(mainsOpened, 2);
    // The right click is the menu's.
    emit tray->icon()->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(mainsOpened, 2);
}

TEST_F(Tray, AMenuThatGrowsWhileOpenStaysOnTheScreen) {
    QMenu* menu = tray->menu();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Where a tray in the bottom right corner opens it: its corner at the screen's.
    const QSize before = menu->sizeHint();
    menu->popup(area.bottomRight() - QPoint(before.width() - 1, before.height() - 1));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The disk line arrives after the menu showed, and makes it taller.
    QTRY_COMPARE_WITH_TIMEOUT(
        menu->actions().value(0) ? menu->actions().value(0)->text() : QString(),
        Fmt::bytes(123400000000) + QStringLiteral(" free of ") + Fmt::bytes(500000000000), 5000);
    EXPECT_GT(menu->sizeHint().height(), before.height());
    (void)QTest::qWaitFor([&] { return area.contains(menu->geometry()); }, 5000);
    EXPECT_TRUE(area.contains(menu->geometry()))
        << menu->geometry().x() << "," << menu->geometry().y() << " " << menu->geometry().width() << "x"
        << menu->geometry().height();
    menu->hide();
}

TEST_F(Tray, TheMenuClosesWhenAWindowOfTheAppTakesTheFocus) {
    QMenu* menu = tray->menu();
    menu->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QWindow other;
    other.resize(200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.requestActivate();
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 5000);
}

}  // namespace

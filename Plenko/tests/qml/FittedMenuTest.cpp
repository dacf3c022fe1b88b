// The views' menu (FittedMenu): as wide as its widest entry, so that every entry reads whole;
// in a window narrower than that entry it is as wide as the window allows and stays inside it
// wherever it opens, its entries cut short rather than running past its edge or the window's.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "QuickProbe.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

constexpr char kHost[] =
    "import QtQuick\nimport QtQuick.Controls\nimport Plenko\n"
    "Window {\n  property QtObject appState\n"
    "  Item { anchors.fill: parent\n"
    "    FittedMenu { objectName: \"menu\"\n"
    "      MenuItem { text: \"Open\" }\n"
    "      MenuItem { objectName: \"long\"\n"
    "        text: \"Move every copy of this file but the newest one to the Trash, keeping its folder\" }\n"
    "    } } }";

TEST(FittedMenuTest, AMenuReadsWholeWhereItFitsAndStaysInsideANarrowWindow) {
    struct Case {
        const char* what;
        int windowWidth;
        double openAtX;  // as a share of the window's width
    } cases[] = {
        {"a wide window, opened at the left", 1100, 0.0},
        {"a wide window, opened near the right edge", 1100, 0.95},
        {"a window narrower than the longest entry, opened at the left", 320, 0.0},
        {"a window narrower than the longest entry, opened near the right edge", 320, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv::WarningCollector warnings;
        QQmlApplicationEngine engine;
        std::unique_ptr<QQuickWindow> window(showHost(engine, kHost, QStringLiteral("FittedMenuHost.qml"),
                                                      nullptr, QSize(c.windowWidth, 400)));
        ASSERT_NE(window, nullptr);
        QObject* menu = window->findChild<QObject*>(QStringLiteral("menu"));
        ASSERT_NE(menu, nullptr);
        menu->setProperty("x", c.openAtX * c.windowWidth);
        menu->setProperty("y", 20);
        ASSERT_TRUE(QMetaObject::invokeMethod(menu, "open"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000));
        QQuickItem* entry = find(window.get(), "long");
        ASSERT_NE(entry, nullptr);

        const double x = menu->property("x").toDouble();
        const double width = menu->property("width").toDouble();
        const double entryWidth = entry->implicitWidth();
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x + width, double(c.windowWidth)) << "x " << x << ", width " << width;
        // The entry is laid out within the menu, never past its edge.
        EXPECT_LE(entry->width(), width);
        if (entryWidth + 16 <= c.windowWidth)
            EXPECT_GE(width, entryWidth) << "the longest entry is cut short in a window it fits in";
        else
            EXPECT_GE(width, c.windowWidth - 32) << "the menu uses the room the window has";
        EXPECT_TRUE(warnings.warnings().isEmpty())
            << warnings.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace

// The tile's selection ring drawn in pieces looks as the rounded Rectangle with a border it
// stands for: the same pixels (within a step of antialiasing) at several sizes, radii and
// borders, none left when hidden, and it follows a new colour and size.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <memory>

#include "TestMain.h"

namespace {

// Left a Rectangle, right a SelectionFrame, over the same ground, each `w` x `h` at (10, 10)
// of its half of the window.
const QByteArray kPair = R"(
import QtQuick
import QtQuick.Window
import Plenko
Window {
    id: root
    width: 440; height: 240; visible: true; color: "#e8e8e8"
    property real w: 150
    property real h: 150
    property real r: 10
    property real b: 3
    property color c: "#1a73e8"
    property bool shown: true
    Rectangle {
        x: 10; y: 10; width: root.w; height: root.h
        visible: root.shown
        radius: root.r; color: "transparent"; border.width: root.b; border.color: root.c
    }
    SelectionFrame {
        objectName: "frame"
        x: 230; y: 10; width: root.w; height: root.h
        visible: root.shown
        radius: root.r; borderWidth: root.b; color: root.c
    }
}
)";

// The largest difference of a channel between the two halves.
int halvesDiffer(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int most = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 220; ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = image.pixel(x + 220, y);
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))});
        }
    return most;
}

TEST(SelectionFrame, LooksAsTheRoundedRectangleItStandsFor) {
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(kPair, QUrl(QStringLiteral("qrc:/Plenko/SelectionFrameTest.qml")));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));

    struct Case {
        double w, h, r, b;
    };
    // A tile's preview, a small and a wide one, a radius larger than the shorter side allows,
    // another border, no radius at all.
    const Case cases[] = {{150, 150, 10, 3}, {60, 40, 10, 3},  {200, 90, 10, 3},
                          {80, 30, 40, 3},   {120, 120, 8, 2}, {100, 100, 0, 2}};
    for (const Case& c : cases) {
        window->setProperty("w", c.w);
        window->setProperty("h", c.h);
        window->setProperty("r", c.r);
        window->setProperty("b", c.b);
        const QImage picture = window->grabWindow();
        // The ring is there at all: its top edge's middle has the colour.
        EXPECT_EQ(picture.pixelColor(230 + int(c.w / 2), 10).rgb(), QColor("#1a73e8").rgb())
            << c.w << "x" << c.h;
        EXPECT_LE(halvesDiffer(picture), 2) << c.w << "x" << c.h << " r " << c.r << " b " << c.b;
    }

    window->setProperty("c", QColor("#d93025"));
    EXPECT_LE(halvesDiffer(window->grabWindow()), 2) << "a new colour";
    window->setProperty("shown", false);
    const QImage hidden = window->grabWindow();
    EXPECT_EQ(hidden.pixelColor(230 + 75, 10).rgb(), QColor("#e8e8e8").rgb());
    EXPECT_LE(halvesDiffer(hidden), 0);
}

}  // namespace

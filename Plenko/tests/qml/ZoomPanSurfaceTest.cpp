// The compare sheet's pointer surface under synthetic events: a press that moves 2.9 points
// is a click and one that moves 3 is a drag (whose first report carries the whole distance),
// a double click reports counts 1 then 2, Ctrl and Alt with a wheel line zoom by e^0.08, pixel
// deltas by e^(0.01 dy), a plain wheel line pans 12 points, a pinch zooms by 1 + its
// magnification, and the cursor follows the zoom.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "ZoomPanSurface.h"

namespace {

// Feeds events to the window rather than to the surface, so they pass through Qt Quick's own
// delivery. The surface sits at the window's origin with the same size, so points mean the same in
// both.
class Surface : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(1000, 600);
        surface = new ZoomPanSurface(window.contentItem());
        // An item has no size until it is given one, and without it no point of the window would
        // fall on the surface.
        surface->setSize(QSizeF(1000, 600));
        window.show();
        // A fatal failure here keeps the test body from running against a window that never
        // appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Builds the event by hand because QTest's mouse helpers take whole points, while the drag
    // threshold needs 2.9. The buttons are those held after the event, hence none on release.
    // sendEvent returns after delivery, so spies can be read at once.
    void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, p, window.mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &e);
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void move(QPointF p) { mouse(QEvent::MouseMove, p, Qt::LeftButton); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p, Qt::NoButton); }
    // The pointer is fixed at (300, 200), the anchor the zoom test expects back. Empty pixels
    // stand for a notched wheel, which reports only angles.
    void wheel(QPoint pixels, QPoint angle, Qt::KeyboardModifiers mods) {
        const QPointF p(300, 200);
        QWheelEvent e(p, window.mapToGlobal(p), pixels, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &e);
    }

    QQuickWindow window;
    ZoomPanSurface* surface = nullptr;
};

TEST_F(Surface, ThreePointsMakeADrag) {
    QSignalSpy clicks(surface, &ZoomPanSurface::clicked);
    QSignalSpy drags(surface, &ZoomPanSurface::dragged);
    press({100, 100});
    move({102.9, 100});
    release({102.9, 100});
    EXPECT_TRUE(drags.isEmpty());
    ASSERT_EQ(clicks.size(), 1);
    // The click is reported where the button was released, not where it went down.
    EXPECT_EQ(clicks[0][0].toPointF(), QPointF(102.9, 100));
    EXPECT_EQ(clicks[0][1].toInt(), 1);

    clicks.clear();
    press({100, 100});
    // Exactly 3 points already counts as a drag.
    move({103, 100});
    move({110, 104});
    release({110, 104});
    EXPECT_TRUE(clicks.isEmpty()) << "a drag delivers no click";
    ASSERT_EQ(drags.size(), 2);
    EXPECT_EQ(drags[0][0].toPointF(), QPointF(100, 100));
    EXPECT_EQ(drags[0][1].toPointF(), QPointF(103, 100));
    EXPECT_DOUBLE_EQ(drags[0][2].toDouble(), 3) << "the first report carries the whole distance";
    // Later reports carry only the step since the previous one: 110 - 103 = 7 across and 104 - 100
    // = 4 down.
    EXPECT_DOUBLE_EQ(drags[1][2].toDouble(), 7);
    EXPECT_DOUBLE_EQ(drags[1][3].toDouble(), 4);

    // A move without a press of its own is ignored.
    drags.clear();
    // The helper still says the left button is held, so that alone must not resume the finished
    // drag.
    move({200, 200});
    EXPECT_TRUE(drags.isEmpty());
}

TEST_F(Surface, DoubleClickCountsOneThenTwo) {
    QSignalSpy clicks(surface, &ZoomPanSurface::clicked);
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    ASSERT_EQ(clicks.size(), 2);
    // The first click is delivered at once with count 1 and is not held back to see whether a
    // second follows.
    EXPECT_EQ(clicks[0][1].toInt(), 1);
    EXPECT_EQ(clicks[1][1].toInt(), 2);
}

TEST_F(Surface, WheelZoomsWithCtrlOrAltAndPansWithout) {
    QSignalSpy zooms(surface, &ZoomPanSurface::zoomRequested);
    QSignalSpy pans(surface, &ZoomPanSurface::panRequested);
    // An angle of 120 is one wheel line, so this gives e^0.08, about 1.083, and the opposite line
    // gives its inverse.
    wheel({}, {0, 120}, Qt::ControlModifier);
    wheel({}, {0, -120}, Qt::AltModifier);
    // Both kinds of delta are present and pixels win: 30 gives e^0.3, about 1.35, where 90 angle
    // units, three quarters of a line, would give only e^0.06.
    wheel({0, 30}, {0, 90}, Qt::ControlModifier);
    ASSERT_EQ(zooms.size(), 3);
    EXPECT_NEAR(zooms[0][0].toDouble(), std::exp(0.08), 1e-12);
    EXPECT_NEAR(zooms[0][0].toDouble(), 1.083, 1e-3);
    EXPECT_NEAR(zooms[1][0].toDouble(), std::exp(-0.08), 1e-12);
    EXPECT_NEAR(zooms[2][0].toDouble(), std::exp(0.3), 1e-12) << "pixel deltas";
    EXPECT_EQ(zooms[0][1].toPointF(), QPointF(300, 200));
    EXPECT_TRUE(pans.isEmpty());

    wheel({}, {0, 120}, Qt::NoModifier);
    // Pixels win here too and pan one to one. By angle, 40 units would be a third of a line, 4
    // points instead of 5.
    wheel({5, -7}, {40, -56}, Qt::NoModifier);
    ASSERT_EQ(pans.size(), 2);
    EXPECT_EQ(pans[0][0].toDouble(), 0);
    EXPECT_EQ(pans[0][1].toDouble(), 12) << "a wheel line pans 12 points";
    EXPECT_EQ(pans[1][0].toDouble(), 5);
    EXPECT_EQ(pans[1][1].toDouble(), -7);
}

TEST_F(Surface, PinchSmartZoomAndCursor) {
    QSignalSpy zooms(surface, &ZoomPanSurface::zoomRequested);
    QSignalSpy clicks(surface, &ZoomPanSurface::clicked);
    const QPointF p(250, 150);
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, p, p,
                              window.mapToGlobal(p), 0.25, QPointF(), 0);
    QCoreApplication::sendEvent(&window, &pinch);
    // A smart zoom arrives as a click with count 2, just like a double click, and adds no zoom
    // request of its own.
    QNativeGestureEvent tap(Qt::SmartZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, p, p,
                            window.mapToGlobal(p), 0, QPointF(), 0);
    QCoreApplication::sendEvent(&window, &tap);
    ASSERT_EQ(zooms.size(), 1);
    EXPECT_DOUBLE_EQ(zooms[0][0].toDouble(), 1.25);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][1].toInt(), 2);

    EXPECT_EQ(surface->cursor().shape(), Qt::ArrowCursor);
    surface->setZoomed(true);
    EXPECT_EQ(surface->cursor().shape(), Qt::OpenHandCursor);
    // The hand closes on the press itself, before any movement, and opens again on release because
    // the surface is still zoomed.
    press({100, 100});
    EXPECT_EQ(surface->cursor().shape(), Qt::ClosedHandCursor);
    release({100, 100});
    EXPECT_EQ(surface->cursor().shape(), Qt::OpenHandCursor);
}

}  // namespace

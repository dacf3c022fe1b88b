/*
 * Translates mouse, wheel and touchpad events into signals and moves no picture itself. A press
 * fills m_start and m_last, moves measure against them, and a release or a lost grab empties both,
 * so the two optionals also tell whether a press is under way. The cursor depends on that and on
 * m_zoomed, which is why each change to either is followed by showCursor().
 */
#include "ZoomPanSurface.h"

#include <QCursor>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <cmath>

ZoomPanSurface::ZoomPanSurface(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    showCursor();
}

void ZoomPanSurface::setZoomed(bool on) {
    if (m_zoomed == on) return;
    m_zoomed = on;
    showCursor();
    emit zoomedChanged();
}

void ZoomPanSurface::showCursor() {
    if (m_start && m_zoomed)
        setCursor(Qt::ClosedHandCursor);
    else
        setCursor(m_zoomed ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void ZoomPanSurface::press(QPointF point, int count) {
    m_start = m_last = point;
    m_dragging = false;
    m_count = count;
    showCursor();
}

void ZoomPanSurface::mousePressEvent(QMouseEvent* event) {
    press(event->position(), 1);
    event->accept();
}

void ZoomPanSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event->position(), 2);
    event->accept();
}

void ZoomPanSurface::mouseMoveEvent(QMouseEvent* event) {
    if (!m_start || !m_last) return;
    const QPointF p = event->position();
    if (!m_dragging) {
        const QPointF d = p - *m_start;
        // A move of (2, 2) is 2.83 points, so it still counts as a click. m_last stays at the
        // press point until the threshold is passed, so the first drag report covers the whole way
        // from there.
        if (std::hypot(d.x(), d.y()) < dragDistance) return;
        m_dragging = true;
    }
    const QPointF d = p - *m_last;
    m_last = p;
    emit dragged(*m_start, p, d.x(), d.y());
}

void ZoomPanSurface::mouseReleaseEvent(QMouseEvent* event) {
    // Must be worked out before the resets below, which erase the press.
    const bool click = m_start && !m_dragging;
    m_start.reset();
    m_last.reset();
    showCursor();
    if (click) emit clicked(event->position(), m_count);
}

void ZoomPanSurface::mouseUngrabEvent() {
    // The press was taken over by another item, so it ends without a click.
    m_start.reset();
    m_last.reset();
    showCursor();
}

void ZoomPanSurface::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    // Qt reports 120 angle units for one usual wheel notch, so dividing gives lines.
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        // Alt turns a vertical wheel into a horizontal one on some desktops.
        const double dy = delta.y() != 0 ? delta.y() : delta.x();
        // The exponential makes steps cancel: one line up is a factor of about 1.083, and one line
        // down brings the scale back.
        emit zoomRequested(std::exp((precise ? 0.01 : 0.08) * dy), event->position());
    } else if (precise) {
        emit panRequested(delta.x(), delta.y());
    } else {
        emit panRequested(lineStep * delta.x(), lineStep * delta.y());
    }
    event->accept();
}

bool ZoomPanSurface::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a change, not a factor: 0.1 zooms by 1.1.
            emit zoomRequested(1 + gesture->value(), gesture->position());
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            emit clicked(gesture->position(), 2);
            return true;
        }
    }
    return QQuickItem::event(event);
}

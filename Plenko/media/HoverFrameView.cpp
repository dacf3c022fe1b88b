/*
 * Turns property changes into loop restarts or repaints. A new path or pixel size needs other
 * frames, so both setters end in restart(); a new fill only changes where the same frame lands, so
 * it just repaints.
 */
#include "HoverFrameView.h"

#include <QPainter>

HoverFrameView::HoverFrameView(QQuickItem* parent) : QQuickPaintedItem(parent), m_loop(DelayClock::system()) {
    connect(&m_loop, &FrameLoop::frameChanged, this, [this] {
        update();
        emit drawingChanged();
    });
}

void HoverFrameView::setPath(const QString& path) {
    if (path == m_path) return;
    m_path = path;
    emit pathChanged();
    restart();
}

void HoverFrameView::setFill(bool fill) {
    if (fill == m_fill) return;
    m_fill = fill;
    emit fillChanged();
    update();
}

void HoverFrameView::setPx(int px) {
    if (px == m_px) return;
    m_px = px;
    emit pxChanged();
    restart();
}

void HoverFrameView::componentComplete() {
    QQuickPaintedItem::componentComplete();
    restart();
}

void HoverFrameView::restart() {
    // QML may assign the initial properties before the item is complete; without this test the
    // first assignment would start decoding for a half-configured item.
    if (!isComponentComplete()) return;
    m_loop.stop();
    if (!m_path.isEmpty()) m_loop.start(m_path, m_px);
}

QRectF HoverFrameView::placement(QSizeF size, QRectF bounds, bool fill) {
    if (size.isEmpty() || bounds.isEmpty()) return QRectF();
    // In a 100x100 item a 200x100 picture is fitted to 100x50 at (0, 25), or fills as 200x100 at
    // (-50, 0), where the clip in paint() cuts the sides.
    const QSizeF placed =
        size.scaled(bounds.size(), fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return QRectF(bounds.center() - QPointF(placed.width() / 2, placed.height() / 2), placed);
}

void HoverFrameView::paint(QPainter* painter) {
    const QImage& frame = m_loop.frame();
    if (frame.isNull()) return;
    const QRectF bounds = boundingRect();
    painter->setClipRect(bounds);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(placement(frame.size(), bounds, m_fill), frame);
}

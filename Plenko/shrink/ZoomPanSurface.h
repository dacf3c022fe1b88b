// The invisible surface over the compare sheet's picture area that turns pointer input into
// four requests: zoom (a factor about a point), pan (a distance), drag (the press point, the
// current point and the distance since the last report) and click (a point and the click
// count). Ctrl or Alt with the wheel zooms (pixel deltas by e^(0.01 dy), wheel lines by
// e^(0.08 dy)); the wheel alone pans (pixels one to one, a line 12 points); a touchpad pinch
// zooms by 1 + its magnification and a smart-zoom tap counts as a double click. A press turns
// into a drag once the pointer is 3 points from where it went down; a press that never does
// is a click, delivered at release with its count (1, then 2 for the second half of a double
// click). The cursor is the open hand while `zoomed`, closed during a press, else the arrow.
// Points are in the surface's own coordinates.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QPointF>
#include <QQuickItem>
#include <optional>

class ZoomPanSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool zoomed READ zoomed WRITE setZoomed NOTIFY zoomedChanged)

  public:
    // How far a press must move to become a drag, in points.
    static constexpr double dragDistance = 3;
    // Points a wheel line pans.
    static constexpr double lineStep = 12;

    explicit ZoomPanSurface(QQuickItem* parent = nullptr);

    bool zoomed() const { return m_zoomed; }
    void setZoomed(bool on);

  signals:
    void zoomedChanged();
    void zoomRequested(double factor, QPointF point);
    void panRequested(double dx, double dy);
    void dragged(QPointF start, QPointF point, double dx, double dy);
    void clicked(QPointF point, int count);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void press(QPointF point, int count);
    void showCursor();

    bool m_zoomed = false;
    // The press under way: where it went down, the last drag report, whether it became a
    // drag, and its click count.
    std::optional<QPointF> m_start;
    std::optional<QPointF> m_last;
    bool m_dragging = false;
    int m_count = 1;
};

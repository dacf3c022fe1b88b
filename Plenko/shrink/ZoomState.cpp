/*
 * Holds the arithmetic that places a picture in a pane. The stored scale and centre are requests:
 * fitScale() and holdAxis() turn them into what is really drawn, and rect() gives the resulting
 * rectangle. The steps (zoomed, panned, held, atPercent) start from those corrected values and
 * return a new state, so the pane size passed in must be the one the picture is shown in.
 */
#include "ZoomState.h"

#include <algorithm>

namespace {

// The centre on one axis for a picture drawn `drawn` long in a pane `box` long: held between
// half the pane over the picture and one minus that when the picture is longer, else 0.5.
double holdAxis(double c, double box, double drawn) {
    // Besides centring a shorter picture, this keeps h below 0.5, so the clamp's lower bound never
    // passes its upper one. A pane of 400 over a drawn length of 1000 gives h = 0.2 and a centre
    // between 0.2 and 0.8.
    if (!(box < drawn)) return 0.5;
    const double h = box / 2 / drawn;
    return std::clamp(c, h, 1 - h);
}

}  // namespace

double ZoomState::fitScale(QSizeF px, QSizeF box) {
    if (px.width() <= 0 || px.height() <= 0 || box.width() <= 0 || box.height() <= 0) return 1;
    return std::min(box.width() / px.width(), box.height() / px.height());
}

double ZoomState::effectiveScale(QSizeF px, QSizeF box) const {
    // A stored scale can fall below fit when the pane grows; fit then wins.
    return std::max(fitScale(px, box), scale.value_or(0));
}

QRectF ZoomState::rect(QSizeF px, QSizeF box) const {
    const double s = effectiveScale(px, box);
    const double w = px.width() * s, h = px.height() * s;
    const double cx = holdAxis(center.x(), box.width(), w);
    const double cy = holdAxis(center.y(), box.height(), h);
    // With a pane of 400, a drawn width of 1000 and the centre held at 0.2, x is 200 - 200 = 0:
    // the picture's left edge lies on the pane's.
    return QRectF(box.width() / 2 - w * cx, box.height() / 2 - h * cy, w, h);
}

ZoomState ZoomState::zoomed(double factor, QPointF anchor, QSizeF px, QSizeF box) const {
    const double fit = fitScale(px, box);
    const double cur = effectiveScale(px, box);
    // The upper limit is applied last. A tiny picture whose fit scale is 40 gets a target of 16,
    // which the next line turns into fit.
    const double target = std::min(std::max(factor * cur, fit), maxScale);
    if (target <= fit * 1.001) return ZoomState();
    // The stored centre may come from another pane size, so the step starts from the centre as
    // drawn.
    const double c0x = holdAxis(center.x(), box.width(), px.width() * cur);
    const double c0y = holdAxis(center.y(), box.height(), px.height() * cur);
    const auto axis = [&](double c0, double a, double boxLength, double pxLength) {
        if (!(boxLength < pxLength * target)) return 0.5;
        const double off = a - boxLength / 2;
        // The first two terms give the picture point under the anchor, the third puts it back
        // there at the new scale. For 1000 pixels in a pane of 400, going from scale 1 to 2 about
        // 300 with the centre at 0.5: 0.5 + 0.1 - 0.05 = 0.55, and the point 0.6 is still drawn at
        // 300.
        return holdAxis(c0 + off / (pxLength * cur) - off / (pxLength * target), boxLength,
                        pxLength * target);
    };
    ZoomState out;
    out.scale = target;
    out.center = QPointF(axis(c0x, anchor.x(), box.width(), px.width()),
                         axis(c0y, anchor.y(), box.height(), px.height()));
    return out;
}

ZoomState ZoomState::panned(QSizeF d, QSizeF px, QSizeF box) const {
    if (atFit()) return *this;
    const double s = effectiveScale(px, box);
    ZoomState out = *this;
    // Moving the picture right brings a point further left to the middle, hence the minus: 50
    // points at a drawn width of 1000 take the centre from 0.5 to 0.45.
    out.center =
        QPointF(holdAxis(center.x() - d.width() / (px.width() * s), box.width(), px.width() * s),
                holdAxis(center.y() - d.height() / (px.height() * s), box.height(), px.height() * s));
    return out;
}

ZoomState ZoomState::held(QSizeF px, QSizeF box) const {
    const double s = effectiveScale(px, box);
    ZoomState out = *this;
    out.center = QPointF(holdAxis(center.x(), box.width(), px.width() * s),
                         holdAxis(center.y(), box.height(), px.height() * s));
    return out;
}

ZoomState ZoomState::atPercent(double percent, double dpr, QSizeF px, QSizeF box) const {
    const QPointF middle(box.width() / 2, box.height() / 2);
    // Dividing by the effective scale cancels the multiplication in zoomed(). A percent of 1 at
    // dpr 2 asks for 0.5 points per pixel, or for fit where fit is larger.
    return zoomed(percent / dpr / effectiveScale(px, box), middle, px, box);
}

QPointF ZoomState::local(QPointF p, QSizeF area, CompareMode mode) {
    if (mode == CompareMode::sideBySide && p.x() >= area.width() / 2)
        return QPointF(p.x() - area.width() / 2 - 1, p.y());
    return p;
}

QSizeF ZoomState::paneBox(QSizeF area, CompareMode mode) {
    if (mode != CompareMode::sideBySide) return area;
    return QSizeF(std::max(area.width() / 2 - 1, 1.0), area.height());
}

bool ZoomState::pixelated(double drawn, double pxWidth, double dpr) {
    return pxWidth > 0 && drawn / pxWidth * dpr >= 1.5;
}

ZoomState::MiniMap ZoomState::miniMap(QSizeF px, QSizeF box) const {
    constexpr double width = 140, least = 4;
    // Keeps the division below away from zero.
    const double pxWidth = px.width() <= 1 ? 1 : px.width();
    MiniMap map;
    map.size = QSizeF(width, px.height() * width / pxWidth);
    const QRectF r = rect(px, box);
    // The pane expressed in units of the picture: drawn 1000 wide at x = -300 in a pane of 400, it
    // starts at 0.3 and is 0.4 wide, which is 42 and 56 points on the map. Where the picture is
    // smaller than the pane this reaches outside 0 to 1, and the intersection trims it.
    QRectF visible(-r.x() / r.width(), -r.y() / r.height(), box.width() / r.width(),
                   box.height() / r.height());
    visible = visible.intersected(QRectF(0, 0, 1, 1));
    map.viewport = QRectF(map.size.width() * visible.x(), map.size.height() * visible.y(),
                          std::max(map.size.width() * visible.width(), least),
                          std::max(map.size.height() * visible.height(), least));
    return map;
}

QString compareModeName(CompareMode mode) {
    switch (mode) {
        case CompareMode::split:
            return QStringLiteral("Split");
        case CompareMode::sideBySide:
            return QStringLiteral("Side by Side");
        case CompareMode::flip:
            return QStringLiteral("Flip");
    }
    return QStringLiteral("Split");
}

CompareMode compareModeFrom(const QString& text) {
    for (CompareMode m : {CompareMode::split, CompareMode::sideBySide, CompareMode::flip})
        if (compareModeName(m) == text) return m;
    return CompareMode::split;
}

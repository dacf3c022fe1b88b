// The zoom and pan of the compare sheet, shared by its still pictures and its videos: a scale
// in points per picture pixel (none: the whole picture fits its pane) and the picture point
// shown at the pane's middle, in unit coordinates of the picture ((0, 0) top left, (1, 1)
// bottom right). Every step takes the common picture size and the pane size and returns the
// new state; nothing here keeps either. Coordinates are points, origin top left, y down.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

// The three layouts of the compare sheet's picture area, in picker order.
enum class CompareMode { split, sideBySide, flip };

struct ZoomState {
    static constexpr double maxScale = 16;

    std::optional<double> scale;  // none: fit
    QPointF center{0.5, 0.5};

    bool atFit() const { return !scale; }

    // box / px on the tighter axis; 1 when any of the four numbers is not above 0.
    static double fitScale(QSizeF px, QSizeF box);
    // The larger of the fit scale and `scale` (none counts as 0): never below fit.
    double effectiveScale(QSizeF px, QSizeF box) const;

    // Where the whole picture is drawn in the pane: at the effective scale, the centre held so
    // that a picture larger than the pane leaves no gap at an edge and a smaller one is
    // centred on that axis.
    QRectF rect(QSizeF px, QSizeF box) const;

    // The anchored zoom step: `factor` times the effective scale, held between fit and 16; the
    // picture point under `anchor` (pane coordinates) stays there unless an edge holds the
    // picture; fit again when the new scale is at most 1.001 times the fit scale.
    ZoomState zoomed(double factor, QPointF anchor, QSizeF px, QSizeF box) const;

    // Moves the picture by `distance` points, one to one; nothing at fit.
    ZoomState panned(QSizeF distance, QSizeF px, QSizeF box) const;

    // The same scale with the centre held for a pane of a new size (the mode changed).
    ZoomState held(QSizeF px, QSizeF box) const;

    // The zoom `percent` (1 = one picture pixel on one device pixel) asks for, from here: the
    // zoom step about the pane's centre to percent ÷ dpr points per pixel.
    ZoomState atPercent(double percent, double dpr, QSizeF px, QSizeF box) const;

    bool operator==(const ZoomState&) const = default;

    // --- what the views derive from it

    // The point of the picture area `p` (of `area`) as a point of its pane: in Side by Side a
    // point in the right half is moved left by half the width and 1, so that the same picture
    // point in either pane gives the same pane point.
    static QPointF local(QPointF p, QSizeF area, CompareMode mode);

    // The size of one pane in an area: in Side by Side half the width less 1 (at least 1),
    // else the area itself.
    static QSizeF paneBox(QSizeF area, CompareMode mode);

    // Whether a picture drawn at `drawn` (the rect's width) of `pxWidth` pixels shows single
    // pixels as sharp squares: at least 1.5 device pixels per picture pixel.
    static bool pixelated(double drawn, double pxWidth, double dpr);

    // The mini map: 140 points wide, as high as the picture's proportions give, and the visible
    // part of the picture in its coordinates (each side at least 4 points).
    struct MiniMap {
        QSizeF size;
        QRectF viewport;
    };
    MiniMap miniMap(QSizeF px, QSizeF box) const;
};

// The picker's texts ("Split", "Side by Side", "Flip"), which are also the stored values.
QString compareModeName(CompareMode mode);
// The mode a stored text names; Split for anything else.
CompareMode compareModeFrom(const QString& text);

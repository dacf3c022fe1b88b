// The compare sheet's zoom arithmetic on the numbers its users meet: a 4000×3000 picture in an
// 800×600 pane fitted, zoomed, pinched at a corner and double-clicked at 2 device pixels per
// point, the fit threshold, the upper limit, panning, the mode change, the Side by Side
// anchor, smoothing and the mini map.
#include <gtest/gtest.h>

#include <cmath>

#include "ZoomState.h"

namespace {

const QSizeF kPx(4000, 3000), kBox(800, 600);

void expectRect(const QRectF& got, const QRectF& want) {
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
    EXPECT_NEAR(got.width(), want.width(), 1e-9);
    EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

ZoomState at(std::optional<double> scale, QPointF center = {0.5, 0.5}) {
    ZoomState z;
    z.scale = scale;
    z.center = center;
    return z;
}

TEST(ZoomState, RectHoldsThePictureAgainstThePaneEdges) {
    struct Case {
        const char* what;
        ZoomState zoom;
        QSizeF px, box;
        QRectF rect;
    } cases[] = {
        {"fit", ZoomState(), kPx, kBox, {0, 0, 800, 600}},
        {"scale 1, centred", at(1.0), kPx, kBox, {-1600, -1200, 4000, 3000}},
        {"scale 1, centre (0, 0) held at (0.1, 0.1)", at(1.0, {0, 0}), kPx, kBox, {0, 0, 4000, 3000}},
        {"a stored scale below fit draws at fit", at(0.1, {0, 0}), kPx, kBox, {0, 0, 800, 600}},
        {"a smaller picture is centred", ZoomState(), {400, 300}, kBox, {0, 0, 800, 600}},
        {"a wide picture fits the width and is centred", ZoomState(), {4000, 1000}, kBox, {0, 200, 800, 200}},
        {"a zero picture size falls back to scale 1", ZoomState(), {0, 0}, kBox, {400, 300, 0, 0}},
        {"a zero pane falls back to scale 1", ZoomState(), {40, 30}, {0, 0}, {-20, -15, 40, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(c.zoom.rect(c.px, c.box), c.rect);
    }
    EXPECT_DOUBLE_EQ(ZoomState::fitScale(kPx, kBox), 0.2);
}

TEST(ZoomState, AnchoredStepsKeepThePointUnderTheAnchor) {
    // A pinch of 2 at the top left corner from fit: the corner stays put.
    const ZoomState pinched = ZoomState().zoomed(2, {0, 0}, kPx, kBox);
    ASSERT_TRUE(pinched.scale);
    EXPECT_DOUBLE_EQ(*pinched.scale, 0.4);
    EXPECT_DOUBLE_EQ(pinched.center.x(), 0.25);
    EXPECT_DOUBLE_EQ(pinched.center.y(), 0.25);
    expectRect(pinched.rect(kPx, kBox), {0, 0, 1600, 1200});

    // A point off-centre stays under the anchor while the edges do not hold it.
    const QPointF anchor(600, 200);
    const ZoomState z = at(0.5).zoomed(1.7, anchor, kPx, kBox);
    const QRectF before = at(0.5).rect(kPx, kBox), after = z.rect(kPx, kBox);
    const QPointF unitBefore((anchor.x() - before.x()) / before.width(),
                             (anchor.y() - before.y()) / before.height());
    const QPointF unitAfter((anchor.x() - after.x()) / after.width(),
                            (anchor.y() - after.y()) / after.height());
    EXPECT_NEAR(unitBefore.x(), unitAfter.x(), 1e-12);
    EXPECT_NEAR(unitBefore.y(), unitAfter.y(), 1e-12);

    // Double click at 2 device pixels per point: 100 % is 0.5 points per pixel.
    const double dpr = 2;
    const ZoomState hundred =
        ZoomState().zoomed(1 / dpr / ZoomState::fitScale(kPx, kBox), {400, 300}, kPx, kBox);
    EXPECT_EQ(hundred.scale, 0.5);
    expectRect(hundred.rect(kPx, kBox), {-600, -450, 2000, 1500});
    // A 400×300 picture fits at scale 2: 100 % is below fit, so the zoom stays at fit.
    const QSizeF small(400, 300);
    EXPECT_TRUE(
        ZoomState().zoomed(1 / dpr / ZoomState::fitScale(small, kBox), {400, 300}, small, kBox).atFit());
}

TEST(ZoomState, FitThresholdLimitAndPercent) {
    // 0.2002 is within 1.001 of the fit scale 0.2: fit; 0.2003 stays zoomed.
    EXPECT_TRUE(at(1.0).zoomed(0.2002, {400, 300}, kPx, kBox).atFit());
    const ZoomState justAbove = at(1.0).zoomed(0.2003, {400, 300}, kPx, kBox);
    ASSERT_TRUE(justAbove.scale);
    EXPECT_NEAR(*justAbove.scale, 0.2003, 1e-12);
    // Zooming out below fit gives exactly the fit state.
    EXPECT_EQ(at(1.0, {0.3, 0.7}).zoomed(0.01, {0, 0}, kPx, kBox), ZoomState());

    ZoomState z;
    for (int i = 0; i < 40; ++i) z = z.zoomed(1.5, {400, 300}, kPx, kBox);
    EXPECT_EQ(z.scale, 16.0);
    // 16 points per pixel at 2 device pixels per point reads 3200 %.
    EXPECT_DOUBLE_EQ(z.effectiveScale(kPx, kBox) * 2 * 100, 3200);

    // 200 % at 2 device pixels per point is 1 point per pixel; 50 % of a picture that fits at
    // scale 2 is below fit: fit.
    EXPECT_EQ(ZoomState().atPercent(2, 2, kPx, kBox).scale, 1.0);
    EXPECT_EQ(ZoomState().atPercent(0.5, 2, kPx, kBox).scale, 0.25);
    EXPECT_TRUE(at(3.0).atPercent(0.5, 2, {400, 300}, kBox).atFit());
}

TEST(ZoomState, PanMovesOneToOneAndOnlyWhileZoomed) {
    EXPECT_EQ(ZoomState().panned({10, 10}, kPx, kBox), ZoomState());
    const ZoomState z = at(1.0);
    const ZoomState moved = z.panned({10, -20}, kPx, kBox);
    const QRectF a = z.rect(kPx, kBox), b = moved.rect(kPx, kBox);
    EXPECT_NEAR(b.x() - a.x(), 10, 1e-9);
    EXPECT_NEAR(b.y() - a.y(), -20, 1e-9);
    EXPECT_EQ(moved.scale, 1.0);
    // Past an edge the picture stops there.
    expectRect(z.panned({1e6, 1e6}, kPx, kBox).rect(kPx, kBox), {0, 0, 4000, 3000});
}

TEST(ZoomState, ModeChangeHoldsTheCentreForTheNewPane) {
    // At scale 0.25 the 1000-wide picture is wider than the Side by Side pane (499) but not
    // than the Split pane (1000): the centre becomes 0.5 on that axis.
    const QSizeF area(1000, 600);
    const ZoomState z = at(0.25, {0.2, 0.5});
    const ZoomState side = z.held(kPx, ZoomState::paneBox(area, CompareMode::sideBySide));
    EXPECT_NEAR(side.center.x(), 499.0 / 2 / 1000, 1e-12);
    EXPECT_EQ(side.scale, 0.25);
    const ZoomState split = side.held(kPx, ZoomState::paneBox(area, CompareMode::split));
    EXPECT_DOUBLE_EQ(split.center.x(), 0.5);
}

TEST(ZoomState, PanesAnchorsSmoothingAndMiniMap) {
    const QSizeF area(1000, 600);
    EXPECT_EQ(ZoomState::paneBox(area, CompareMode::sideBySide), QSizeF(499, 600));
    EXPECT_EQ(ZoomState::paneBox(area, CompareMode::split), area);
    EXPECT_EQ(ZoomState::paneBox({1, 600}, CompareMode::sideBySide), QSizeF(1, 600));
    // A pinch over x = 750 in the right pane anchors at pane x = 249, as x = 249 on the left.
    EXPECT_EQ(ZoomState::local({750, 40}, area, CompareMode::sideBySide), QPointF(249, 40));
    EXPECT_EQ(ZoomState::local({249, 40}, area, CompareMode::sideBySide), QPointF(249, 40));
    EXPECT_EQ(ZoomState::local({750, 40}, area, CompareMode::split), QPointF(750, 40));

    // 1.5 device pixels per picture pixel or more: sharp squares; 1.49: smoothed.
    EXPECT_TRUE(ZoomState::pixelated(1500, 1000, 1));
    EXPECT_TRUE(ZoomState::pixelated(750, 1000, 2));
    EXPECT_FALSE(ZoomState::pixelated(1490, 1000, 1));

    const ZoomState::MiniMap map = at(1.0).miniMap(kPx, kBox);
    EXPECT_EQ(map.size, QSizeF(140, 105));
    expectRect(map.viewport, {56, 42, 28, 21});
    // Deep in, the viewport keeps 4 points a side.
    const ZoomState::MiniMap deep = at(16.0).miniMap(kPx, kBox);
    EXPECT_DOUBLE_EQ(deep.viewport.width(), 4);
    EXPECT_DOUBLE_EQ(deep.viewport.height(), 4);
}

TEST(ZoomState, ModeNames) {
    EXPECT_EQ(compareModeFrom(QStringLiteral("Side by Side")), CompareMode::sideBySide);
    EXPECT_EQ(compareModeFrom(QStringLiteral("Flip")), CompareMode::flip);
    EXPECT_EQ(compareModeFrom(QStringLiteral("side by side")), CompareMode::split);
    EXPECT_EQ(compareModeFrom(QString()), CompareMode::split);
    EXPECT_EQ(compareModeName(CompareMode::sideBySide), QStringLiteral("Side by Side"));
}

}  // namespace

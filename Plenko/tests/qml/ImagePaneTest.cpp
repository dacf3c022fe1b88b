// What a picture pane draws: the part of the zoom's rectangle inside the pane and, for the
// second side of a split, right of the line, with the matching part of the picture in its own
// pixels (a smaller second picture covers the same rectangle as the first).
#include <gtest/gtest.h>

#include "ImagePane.h"

namespace {

TEST(ImagePane, VisiblePartCutsAtThePaneAndTheSplitLine) {
    struct Case {
        const char* what;
        QRectF drawRect;
        QSizeF item;
        double clipLeft;
        QSizeF picture;
        QRectF target, source;
    } cases[] = {
        {"fitted, whole",
         {0, 0, 800, 600},
         {800, 600},
         0,
         {4000, 3000},
         {0, 0, 800, 600},
         {0, 0, 4000, 3000}},
        {"zoomed in, the middle",
         {-1600, -1200, 4000, 3000},
         {800, 600},
         0,
         {4000, 3000},
         {0, 0, 800, 600},
         {1600, 1200, 800, 600}},
        {"split at 400",
         {0, 0, 800, 600},
         {800, 600},
         400,
         {4000, 3000},
         {400, 0, 400, 600},
         {2000, 0, 2000, 3000}},
        {"a smaller second side on the same rectangle",
         {0, 0, 800, 600},
         {800, 600},
         400,
         {400, 300},
         {400, 0, 400, 600},
         {200, 0, 200, 300}},
        {"split past the right edge", {0, 0, 800, 600}, {800, 600}, 800, {4000, 3000}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImagePane::Visible v = ImagePane::visiblePart(c.drawRect, c.item, c.clipLeft, c.picture);
        EXPECT_EQ(v.target, c.target);
        EXPECT_EQ(v.source, c.source);
    }
}

}  // namespace

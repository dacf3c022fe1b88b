// The main window's first size on screens of several sizes: its preferred size where it fits,
// else smaller with room for its frame, never below its minimum.
#include <gtest/gtest.h>

#include <QSize>

#include "PlenkoApp.h"

namespace {

TEST(MainWindowSize, FitsTheScreenAboveTheMinimum) {
    const QSize preferred(1120, 720), minimum(980, 640);
    struct Case {
        QSize available, expected;
    };
    const Case cases[] = {
        {QSize(1920, 1080), QSize(1120, 720)},  // room enough: the preferred size
        {QSize(1024, 700), QSize(1000, 652)},   // the window and its frame fit
        {QSize(1280, 720), QSize(1120, 672)},   // only the height is short
        {QSize(800, 600), QSize(980, 640)},     // smaller than the minimum: the minimum
    };
    for (const Case& c : cases) {
        const QSize size = PlenkoApp::mainWindowSize(preferred, minimum, c.available);
        EXPECT_EQ(size, c.expected) << c.available.width() << "x" << c.available.height();
    }
}

}  // namespace

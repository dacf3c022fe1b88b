// Where windows open. The settings window (620 by 620, fixed) opened partly below the screen's
// bottom edge on a screen 1000 pixels high, and at a scale factor of 2 on 2560 by 1600: every
// window must open wholly inside the screen's free area, centred over the main window, and a
// main window opens where the last one was, as long as that place is still on a screen.
#include <gtest/gtest.h>

#include <QRect>
#include <QVariant>

#include "WindowPlacement.h"

namespace {

using WindowPlacement::kFrameGuess;

TEST(WindowPlacement, OpensInsideTheFreeAreaOverTheMainWindow) {
    const QSize settings(620, 620);
    // Where the window's frame meets the area: centred over the main window (or the area)
    // where that fits, else against the edge it would cross.
    enum class Edge { none, bottom, right };
    struct Case {
        const char* what;
        QRect available;
        std::optional<QRect> main;
        Edge edge;
    };
    // A panel of 28 pixels at the top; scale 2 on 2560 by 1600 is 1280 by 800 in Qt's pixels.
    const Case cases[] = {
        {"1000 high, over a main window low on the screen", QRect(0, 28, 1280, 972), QRect(0, 400, 1140, 600),
         Edge::bottom},
        {"scale 2 on 2560 by 1600, a main window as tall as the area", QRect(0, 14, 1280, 786),
         QRect(80, 14, 1122, 786), Edge::none},
        {"scale 2 on 2560 by 1600, a main window low on the screen", QRect(0, 14, 1280, 786),
         QRect(80, 300, 1122, 500), Edge::bottom},
        {"centred over the main window where it fits", QRect(0, 0, 1920, 1080), QRect(100, 100, 1200, 800),
         Edge::none},
        {"no main window: the middle of the area", QRect(0, 0, 1920, 1080), std::nullopt, Edge::none},
        {"a main window at the right of the second screen", QRect(1920, 0, 1280, 1024),
         QRect(2700, 100, 500, 800), Edge::right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect client = WindowPlacement::placed(settings, settings, kFrameGuess, c.available, c.main);
        const QRect outer = client.marginsAdded(kFrameGuess);
        EXPECT_EQ(client.size(), settings);
        EXPECT_TRUE(c.available.contains(outer));
        const QPoint centre = (c.main ? *c.main : c.available).center();
        switch (c.edge) {
            case Edge::none:
                EXPECT_LE((outer.center() - centre).manhattanLength(), 1);
                break;
            case Edge::bottom:
                EXPECT_EQ(outer.bottom(), c.available.bottom());
                EXPECT_LE(std::abs(outer.center().x() - centre.x()), 1);
                break;
            case Edge::right:
                EXPECT_EQ(outer.right(), c.available.right());
                EXPECT_LE(std::abs(outer.center().y() - centre.y()), 1);
                break;
        }
    }
}

TEST(WindowPlacement, ALargeWindowShrinksToTheAreaButNotBelowItsMinimum) {
    const QRect area(0, 0, 1024, 700);
    const QRect fitted =
        WindowPlacement::placed(QSize(1120, 720), QSize(980, 640), kFrameGuess, area, std::nullopt);
    EXPECT_EQ(fitted.size(), QSize(1024 - 12, 700 - 42));
    EXPECT_TRUE(area.contains(fitted.marginsAdded(kFrameGuess)));
    // Larger than the area even at its minimum: the title bar and the left edge stay on it.
    const QRect small(0, 0, 800, 600);
    const QRect big =
        WindowPlacement::placed(QSize(620, 620), QSize(620, 620), kFrameGuess, small, std::nullopt);
    EXPECT_EQ(big.size(), QSize(620, 620));
    EXPECT_EQ(big.top() - kFrameGuess.top(), 0);
    EXPECT_GE(big.left() - kFrameGuess.left(), 0);
}

TEST(WindowPlacement, TheMainWindowComesBackWhereItWasWhileThatIsOnAScreen) {
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QSize minimum(980, 640);
    struct Case {
        const char* what;
        QRect stored;
        std::optional<QRect> expected;
    };
    const Case cases[] = {
        {"where it was", QRect(200, 150, 1120, 720), QRect(200, 150, 1120, 720)},
        {"on the second screen", QRect(2000, 100, 1100, 800), QRect(2000, 100, 1100, 800)},
        {"partly below the bottom: moved up", QRect(200, 600, 1120, 720),
         QRect(200, 1080 - 6 - 720, 1120, 720)},
        {"bigger than the screen it is on now: smaller", QRect(1930, 50, 1260, 1100),
         QRect(1930, 36, 1260, 1024 - 42)},
        {"on a screen that is gone", QRect(4000, 100, 1120, 720), std::nullopt},
        {"no size", QRect(100, 100, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowPlacement::restored(c.stored, minimum, kFrameGuess, screens), c.expected);
    }
}

TEST(WindowPlacement, StoredPlacesReadBackAndOthersAreNone) {
    const QVariantMap stored = WindowPlacement::toStored(QRect(-40, 30, 1200, 800), true);
    const auto back = WindowPlacement::fromStored(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->first, QRect(-40, 30, 1200, 800));
    EXPECT_TRUE(back->second);
    // As the settings file gives numbers back: whole doubles.
    QVariantMap asDoubles{{"x", 10.0}, {"y", 20.0}, {"width", 1000.0}, {"height", 700.0}};
    EXPECT_EQ(WindowPlacement::fromStored(asDoubles)->first, QRect(10, 20, 1000, 700));
    EXPECT_FALSE(WindowPlacement::fromStored(asDoubles)->second);
    QVariantMap text = asDoubles;
    text["x"] = QStringLiteral("10");
    QVariantMap fraction = asDoubles;
    fraction["width"] = 1000.5;
    QVariantMap missing = asDoubles;
    missing.remove("height");
    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("100,100")), QVariant(text),
                                QVariant(fraction), QVariant(missing)})
        EXPECT_FALSE(WindowPlacement::fromStored(bad).has_value()) << bad.toString().toStdString();
}

}  // namespace

/*
 * Computes window rectangles that fit a screen's free area and applies them to Qt Quick windows at
 * their first Show event. The calculations work on the outer rectangle, frame included, and hand
 * back the client area, which is what setGeometry() expects. restored() picks a screen and then
 * relies on placed() for the fitting, as does WindowPlacer::place(). A dynamic property on the
 * window records that it has been placed, so eventFilter() leaves it alone afterwards.
 */
#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>

namespace WindowPlacement {

namespace {

// `start` moved so that [start, start + length) lies inside [low, high); the low end wins
// when the length does not fit.
int within(int start, int length, int low, int high) {
    // In [0, 1000) a length of 300 at 900 moves to 700. A length of 1200 gives -200, which the low
    // end raises to 0.
    return std::max(low, std::min(start, high - length));
}

}  // namespace

QRect placed(QSize size, QSize minimum, QMargins frame, QRect available, std::optional<QRect> over) {
    const int roomWidth = available.width() - frame.left() - frame.right();
    const int roomHeight = available.height() - frame.top() - frame.bottom();
    // With a free area of 1920 x 1040 at the origin and a frame of 6, 36, 6, 6, the room is 1908 x
    // 998. A 2000 x 1200 window shrinks to that, and its client area starts at (6, 36).
    const QSize client(std::max(minimum.width(), std::min(size.width(), roomWidth)),
                       std::max(minimum.height(), std::min(size.height(), roomHeight)));
    QRect outer(QPoint(), client.grownBy(frame));
    outer.moveCenter(over ? over->center() : available.center());
    // The exclusive end is left + width; QRect::right() is one less and would cost a pixel.
    outer.moveTo(within(outer.x(), outer.width(), available.left(), available.left() + available.width()),
                 within(outer.y(), outer.height(), available.top(), available.top() + available.height()));
    return outer.marginsRemoved(frame);
}

std::optional<QRect> restored(QRect stored, QSize minimum, QMargins frame, const QList<QRect>& available) {
    if (stored.width() <= 0 || stored.height() <= 0) return std::nullopt;
    const QRect outer = stored.marginsAdded(frame);
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& area : available) {
        const QRect common = area.intersected(outer);
        const qint64 size = qint64(common.width()) * common.height();
        // The strict comparison keeps the earlier screen when two hold equal shares. An overlap of
        // 200 x 600 loses to one of 600 x 600.
        if (!common.isEmpty() && size > bestArea) {
            best = &area;
            bestArea = size;
        }
    }
    if (!best) return std::nullopt;
    // Kept where it was when it fits; else made smaller about its centre and moved only as far
    // as it must.
    return placed(stored.size(), minimum, frame, *best, outer);
}

QVariantMap toStored(QRect client, bool maximized) {
    return {{QStringLiteral("x"), client.x()},
            {QStringLiteral("y"), client.y()},
            {QStringLiteral("width"), client.width()},
            {QStringLiteral("height"), client.height()},
            {QStringLiteral("maximized"), maximized}};
}

std::optional<std::pair<QRect, bool>> fromStored(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = stored.toMap();
    int values[4];
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QVariant v = map.value(QLatin1String(keys[i]));
        const int type = v.typeId();
        // Accepts the int that toStored() writes and the other number types a store may return. A
        // missing key or a text such as "800" makes the whole place invalid.
        if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::Double)
            return std::nullopt;
        const double d = v.toDouble();
        // Only whole numbers pass: 800.0 does, 800.5 does not.
        if (d != double(int(d))) return std::nullopt;
        values[i] = int(d);
    }
    return std::pair(QRect(values[0], values[1], values[2], values[3]),
                     map.value(QStringLiteral("maximized")).toBool());
}

}  // namespace WindowPlacement

WindowPlacer::WindowPlacer(std::function<QQuickWindow*()> anchor, std::function<bool(const QWindow*)> isMain,
                           QObject* parent)
    : QObject(parent), m_anchor(std::move(anchor)), m_isMain(std::move(isMain)) {}

void WindowPlacer::place(QWindow* window, const QWindow* over) {
    QScreen* screen = over && over->screen() ? over->screen() : window->screen();
    if (!screen) return;
    if (window->screen() != screen) window->setScreen(screen);
    // Before its first showing a window has no frame of its own; the main window's is the same
    // window manager's.
    QMargins frame = window->frameMargins();
    if (frame.isNull())
        frame = over && !over->frameMargins().isNull() ? over->frameMargins() : WindowPlacement::kFrameGuess;
    std::optional<QRect> centre;
    // A hidden `over` still supplies its screen and frame, but the window is then centred on the
    // free area.
    if (over && over->isVisible()) centre = over->frameGeometry();
    const QRect client = WindowPlacement::placed(window->size(), window->minimumSize(), frame,
                                                 screen->availableGeometry(), centre);
    window->setGeometry(client);
}

namespace {

// The property that marks a window placed.
constexpr const char* kPlacedKey = "plenkoPlaced";

}  // namespace

void WindowPlacer::markPlaced(QWindow* window) {
    window->setProperty(kPlacedKey, true);
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        auto* window = qobject_cast<QQuickWindow*>(watched);
        // Placed once, at its first showing: a window shown again stays where the user left it.
        if (window && window->isTopLevel() && !window->property(kPlacedKey).toBool() && !m_isMain(window)) {
            // Marked before placing, so a further Show event during place() finds the window
            // already done.
            markPlaced(window);
            QQuickWindow* anchor = m_anchor();
            // The anchor itself is not centred over its own frame; it goes to the middle of its
            // screen.
            place(window, anchor != window ? anchor : nullptr);
        }
    }
    // The event is not consumed, so the window still receives its Show.
    return QObject::eventFilter(watched, event);
}

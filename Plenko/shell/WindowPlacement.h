// Where the application's windows open: every window inside the free area of a screen (the
// screen's area less panels and docks), each one other than a main window on the screen of
// the main window and centred over it, and the main window where it was when it last closed.
// The rules are plain functions over rectangles, so a test can try any screen; WindowPlacer
// applies them to each window as it first shows. All sizes are Qt's device-independent pixels.
//
// GUI thread only.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QVariantMap>
#include <functional>
#include <optional>

class QQuickWindow;
class QWindow;

namespace WindowPlacement {

// The title bar and borders a window manager draws around a window, for a window that has
// not shown yet (its own frame is known only once it shows).
inline constexpr QMargins kFrameGuess{6, 36, 6, 6};

// The client area of a window of `size` (at least `minimum`) with the frame `frame` on a
// screen whose free area is `available`: centred over `over` (a frame) when given, else over
// the area; made smaller to fit when it is larger than the area, never below its minimum; then
// moved wholly inside the area. A window that cannot fit even at its minimum keeps its title
// bar and left edge inside.
QRect placed(QSize size, QSize minimum, QMargins frame, QRect available, std::optional<QRect> over);

// A stored main window's client area, checked against the screens' free areas now: the
// stored rectangle moved inside the area of the screen that holds most of it; none when it
// lies on no screen now (the screen it was on is gone) or is not a rectangle.
std::optional<QRect> restored(QRect stored, QSize minimum, QMargins frame, const QList<QRect>& available);

// The stored form of a window's place: its client area and whether it was maximised.
QVariantMap toStored(QRect client, bool maximized);
// The client area and maximised flag of a stored place; none for anything that is not one.
std::optional<std::pair<QRect, bool>> fromStored(const QVariant& stored);

}  // namespace WindowPlacement

// Places every top-level Qt Quick window of the application as it first shows, by
// WindowPlacement::placed(), except the windows `isMain` names (the application places those
// itself), over the window `anchor` gives (the main window, which may be none).
class WindowPlacer final : public QObject {
    Q_OBJECT

  public:
    WindowPlacer(std::function<QQuickWindow*()> anchor, std::function<bool(const QWindow*)> isMain,
                 QObject* parent = nullptr);

    // Marks `window` as placed already (by its owner, where it was last): it is left where it
    // is when it first shows.
    static void markPlaced(QWindow* window);

    // Puts `window` inside the free area of the screen of `over` (or its own screen),
    // centred over `over`'s frame when given. The frame of `over` stands in for the window's
    // own while it has none.
    static void place(QWindow* window, const QWindow* over);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<QQuickWindow*()> m_anchor;
    std::function<bool(const QWindow*)> m_isMain;
};

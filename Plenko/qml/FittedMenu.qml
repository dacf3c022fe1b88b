import QtQuick
import QtQuick.Controls

// A menu as wide as its widest entry, but never wider than its window: its entries are cut short
// only in a window narrower than they are. Qt's own menu keeps the 200-pixel width of its
// background and cuts every longer entry short, so every menu of the views is one of these.
Menu {
    id: menu

    width: {
        let widest = implicitWidth
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry) widest = Math.max(widest, Math.ceil(entry.implicitWidth) + leftPadding + rightPadding)
        }
        const window = parent ? parent.Window.window : null
        return window ? Math.min(widest, window.width - 16) : widest
    }
}

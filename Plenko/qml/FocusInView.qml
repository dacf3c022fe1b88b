import QtQuick

// Keeps the item with the keyboard focus in view inside `flickable`: as Tab or the arrows move
// the focus to an item the page has scrolled away (above or below), the page scrolls just
// enough to show it whole with a margin, or its top when it is taller than the view. A focus
// outside the flickable's content is left alone.
Item {
    id: root

    required property Flickable flickable
    property real margin: 12

    visible: false

    function show(item) {
        const f = root.flickable
        if (!f || !item || !item.visible) return
        let inside = false
        for (let p = item.parent; p; p = p.parent) {
            if (p === f.contentItem) {
                inside = true
                break
            }
        }
        if (!inside) return
        const r = item.mapToItem(f.contentItem, 0, 0, item.width, item.height)
        const top = r.y - root.margin
        const bottom = r.y + r.height + root.margin
        let y = f.contentY
        if (top < y || bottom - top > f.height) y = top
        else if (bottom > y + f.height) y = bottom - f.height
        y = Math.max(0, Math.min(y, f.contentHeight - f.height))
        if (Math.abs(y - f.contentY) >= 0.5) f.contentY = y
    }

    Connections {
        target: root.flickable ? root.flickable.Window.window : null
        function onActiveFocusItemChanged() {
            root.show(root.flickable.Window.activeFocusItem)
        }
    }
}

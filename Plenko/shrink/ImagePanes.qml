import QtQuick
import Plenko

// The two still pictures in the current mode: side by side as two panes 2 points apart, or
// stacked at full size with the second side on top, cut at the split line (Split) or shown
// alone while it is the side shown (Flip). Both are drawn in the zoom's rectangle for the
// common picture size; the panes ignore the pointer.
Item {
    id: root

    required property CompareModel model
    readonly property bool sideBySide: model.mode === 1

    ImagePane {
        objectName: "firstPane"
        width: root.sideBySide ? root.width / 2 - 1 : root.width
        height: root.height
        image: root.model.beforeImage
        drawRect: root.model.paneRect
        pixelated: root.model.pixelated
    }
    ImagePane {
        objectName: "secondPane"
        x: root.sideBySide ? root.width / 2 + 1 : 0
        width: root.sideBySide ? root.width / 2 - 1 : root.width
        height: root.height
        visible: root.model.mode !== 2 || root.model.showAfter
        image: root.model.afterImage
        drawRect: root.model.paneRect
        clipLeft: root.model.mode === 0 ? root.width * root.model.split : 0
        pixelated: root.model.pixelated
    }
}

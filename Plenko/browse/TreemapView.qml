import QtQuick
import Plenko

// The map layout of the Browse page: the items as a squarified treemap filling the view. The
// cells are kept, hit-tested and acted on by TreemapModel and painted by two TreemapCanvas
// layers (fills below, labels, borders and marks above); the card of the hovered item sits in
// the bottom-left corner. A click selects, a Ctrl-click adds or removes, a double-click opens
// a folder or previews a file, Space previews the selection, a right-click opens the item menu.
Item {
    id: root

    required property AppState appState
    // The items to draw (a list the page models hand on); C++ callers may set the model's.
    property var items
    // The page's selection; the view writes it back through selectionEdited.
    property var selection: []
    property bool canOpenFolder: false
    readonly property TreemapModel model: map

    signal openFolder(string path)
    signal selectionEdited(var paths)

    clip: true
    activeFocusOnTab: true

    TreemapModel {
        id: map
        state: root.appState
        itemList: root.items
        canOpenFolder: root.canOpenFolder
        selection: root.selection
        onSelectionChanged: if (selection !== root.selection) root.selectionEdited(selection)
        onOpenFolder: (path) => root.openFolder(path)
    }

    onWidthChanged: map.setViewSize(width, height)
    onHeightChanged: map.setViewSize(width, height)
    Component.onCompleted: map.setViewSize(width, height)

    TreemapCanvas {
        objectName: "fills"
        anchors.fill: parent
        model: map
        part: TreemapCanvas.Fills
        windowColor: Theme.window
        accentColor: Theme.accent
    }

    // Pictures of the files with room for one, between the fills and the labels; a picture
    // whose file stays on the map keeps its view across layouts.
    Repeater {
        objectName: "thumbs"
        model: map.thumbModel
        ThumbView {
            required path
            required side
            required property real spotX
            required property real spotY
            x: spotX
            y: spotY
            width: side
            height: side
            fill: false
            opacity: 0.9
        }
    }

    TreemapCanvas {
        objectName: "overlay"
        anchors.fill: parent
        // The drawn cells are this layer's accessible children.
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Map")
        model: map
        part: TreemapCanvas.Overlay
        windowColor: Theme.window
        accentColor: Theme.accent
        calloutFont: Theme.callout
        captionFont: Theme.caption
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPositionChanged: (mouse) => map.pointerAt(mouse.x, mouse.y)
        onEntered: map.pointerAt(mouseX, mouseY)
        onExited: map.pointerLeft()
        onClicked: (mouse) => {
            const cell = map.cellAt(mouse.x, mouse.y)
            if (cell < 0) return
            if (mouse.button === Qt.RightButton) {
                menu.show(map.menuFor(cell))
                return
            }
            root.forceActiveFocus()
            map.click(cell, (mouse.modifiers & Qt.ControlModifier) !== 0)
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button !== Qt.LeftButton) return
            map.doubleClick(map.cellAt(mouse.x, mouse.y))
        }
    }

    Keys.onSpacePressed: (event) => {
        map.space()
        event.accepted = true
    }

    HoverCard {
        objectName: "hoverCard"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 10
        visible: map.hoverCard.valid
        card: map.hoverCard
    }

    ItemMenu {
        id: menu
        objectName: "itemMenu"
    }
}

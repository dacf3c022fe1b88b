import QtQuick
import QtQuick.Controls
import Plenko

// One cell of the file browser's grid: a rounded preview with its marks (selection, memory
// shield, Ilvo pin), the name line and the caption line, `inset` points inside the cell. In a
// grid without selection a badged item's caption takes the first form that fits the cell: the
// badge with the exact size, with the size rounded down, or both allowed to shrink (the size
// keeping its room before the badge does).
// Clicks and the menu belong to the browser; the tile only knows whether the pointer is over
// it. A grid binds many tiles at once (a re-sort, a scroll), so the tile is laid out with
// anchors and plain texts, and its rarely shown marks are made only when shown.
Item {
    id: root

    required property string path
    required property string name
    // The folder it is in, when another item of the list has its name; shown after the name.
    required property string place
    required property string symbol
    required property string captionLeft
    required property string captionRight
    required property string sizeText
    required property string sizeFloorText
    required property bool badgeOrange
    required property string badge
    required property bool ilvoRemove
    required property bool memory
    required property bool media
    required property bool selected
    required property string tooltip
    required property string accessibleName
    property real side: 150
    property bool folder: false  // as the index knows it
    property bool selectable: true
    property bool showName: true
    property real inset: 0
    readonly property bool hovered: hover.hovered
    // 0: the plain caption; 1, 2, 3: the row of the fitted caption in use.
    readonly property int fit: {
        if (selectable || badge.length === 0) return 0
        const room = width - 2 * inset - 8
        const badgeWidth = captionMetrics.advanceWidth(badge)
        if (badgeWidth + 6 + captionMetrics.advanceWidth(sizeText) <= room) return 1
        if (badgeWidth + 6 + captionMetrics.advanceWidth(sizeFloorText) <= room) return 2
        return 3
    }
    FontMetrics {
        id: captionMetrics
        font: Theme.caption
    }

    implicitHeight: 2 * inset + 4 + side + (showName ? 5 + nameText.height : 0) + 5 + captionLeftText.height + 4
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.selected: selected

    Rectangle {
        id: face
        anchors.fill: parent
        anchors.margins: root.inset
        radius: 13
        color: root.hovered && !root.selected ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04)
                                              : "transparent"

        HoverHandler { id: hover }
        PlainToolTip {
            objectName: "tileTip"
            visible: hover.hovered
            delay: 800
            text: root.tooltip
        }

        Item {
            id: preview
            objectName: "preview"
            x: 4
            y: 4
            width: face.width - 8
            height: root.side

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: root.media ? "transparent" : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
                clip: true

                ThumbView {
                    anchors.centerIn: parent
                    width: root.media ? parent.width : root.side - 28
                    height: root.media ? parent.height : root.side - 28
                    side: root.media ? Math.max(parent.width, parent.height) : root.side - 28
                    path: root.path
                    folder: root.folder
                    fill: root.media
                }
            }
            // The selection marks keep one colour each and are shown or hidden, so selecting
            // thousands of tiles at once only hides and shows. The ring is drawn in pieces: a
            // change then redraws the ring alone, not the whole preview under it.
            SelectionFrame {
                objectName: "selectionFrame"
                visible: root.selected
                anchors.fill: parent
                radius: 10
                borderWidth: 3
                color: Theme.accent
            }
            // Selection mark, top left: filled while selected, a ring under the pointer.
            Rectangle {
                objectName: "checkMark"
                visible: root.selectable && root.selected
                x: 7
                y: 7
                width: 20
                height: 20
                radius: 10
                color: Theme.accent
                border.width: 1.5
                border.color: "white"
                SymbolIcon {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    name: "checkmark"
                    color: "white"
                }
            }
            Rectangle {
                objectName: "hoverMark"
                visible: root.selectable && root.hovered && !root.selected
                x: 7
                y: 7
                width: 20
                height: 20
                radius: 10
                color: Qt.rgba(0, 0, 0, 0.25)
                border.width: 1.5
                border.color: "white"
            }
            // Ilvo pin, top right.
            Loader {
                active: root.ilvoRemove
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 7
                sourceComponent: Rectangle {
                    objectName: "ilvoPin"
                    width: 20
                    height: 20
                    radius: 10
                    color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, 0.9)
                    SymbolIcon {
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        name: "pin.fill"
                        color: "white"
                    }
                    HoverHandler { id: pinHover }
                    ToolTip.visible: pinHover.hovered
                    ToolTip.text: "Ilvo would delete this"
                }
            }
            // Memory shield, bottom right.
            Loader {
                active: root.memory
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 7
                sourceComponent: Rectangle {
                    objectName: "memoryShield"
                    width: 20
                    height: 20
                    radius: 10
                    color: Qt.rgba(0, 0, 0, 0.35)
                    SymbolIcon {
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        name: "shield.lefthalf.filled"
                        color: "white"
                    }
                    HoverHandler { id: shieldHover }
                    ToolTip.visible: shieldHover.hovered
                    ToolTip.text: "Looks like a personal memory, so it's never suggested for trash"
                }
            }
        }

        // The name line: the item's symbol, when it has one, and the name.
        SymbolIcon {
            id: nameSymbol
            visible: root.showName && root.symbol.length > 0
            x: 4
            anchors.verticalCenter: nameText.verticalCenter
            width: 12
            height: 12
            name: root.symbol
            color: Theme.secondaryText
        }
        Text {
            id: nameText
            objectName: "tileName"
            visible: root.showName
            x: nameSymbol.visible ? 4 + 12 + 4 : 4
            y: preview.y + preview.height + 5
            width: face.width - 4 - x
            text: root.place.length > 0 ? root.name + " · " + root.place : root.name
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.text
            elide: Text.ElideMiddle
        }

        // The caption line: left the badge or the size, right the size or the last use.
        Text {
            id: captionLeftText
            objectName: "tileCaptionLeft"
            x: 4
            y: (root.showName ? nameText.y + nameText.height : preview.y + preview.height) + 5
            height: captionRightText.height
            width: face.width - 8 - captionRightText.width - (root.fit === 1 || root.fit === 2 ? 6 : 4)
            text: root.captionLeft
            textFormat: Text.PlainText
            font: Theme.caption
            color: root.badge.length > 0 && root.badgeOrange && root.fit !== 3 ? Theme.orange : Theme.secondaryText
            elide: Text.ElideRight
            fontSizeMode: root.fit === 3 ? Text.HorizontalFit : Text.FixedSize
            minimumPointSize: Theme.caption.pointSize * 0.8
        }
        Text {
            id: captionRightText
            objectName: "tileCaptionRight"
            anchors.right: preview.right
            y: captionLeftText.y
            // The size keeps its natural width first; at most the whole line.
            width: root.fit === 3 ? Math.min(implicitWidth, face.width - 8) : implicitWidth
            text: root.fit === 1 ? root.sizeText : root.fit > 1 ? root.sizeFloorText : root.captionRight
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            fontSizeMode: root.fit === 3 ? Text.HorizontalFit : Text.FixedSize
            minimumPointSize: Theme.caption.pointSize * 0.7
        }
    }
}

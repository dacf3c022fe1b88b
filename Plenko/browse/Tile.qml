import QtQuick
import QtQuick.Controls
import Plenko

// One cell of the file browser's grid: a rounded preview with its marks (selection, memory
// shield, Ilvo pin), the name line and the caption line, `inset` points inside the cell.
// Clicks and the menu belong to the browser; the tile only knows whether the pointer is over
// it. A grid binds many tiles at once (a re-sort, a scroll), so the tile is laid out with
// anchors and plain texts, and its rarely shown marks are made only when shown.
Item {
    id: root

    required property string path
    required property string name
    required property string symbol
    required property string captionLeft
    required property string captionRight
    required property bool badgeOrange
    required property string badge
    required property bool ilvoRemove
    required property bool memory
    required property bool media
    required property bool selected
    required property string tooltip
    required property string accessibleName
    property real side: 150
    property bool selectable: true
    property bool showName: true
    property real inset: 0
    readonly property bool hovered: hover.hovered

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
                    fill: root.media
                }
            }
            // The selection marks keep one colour each and are shown or hidden: a rounded
            // rectangle that changes colour is drawn anew, one that is hidden keeps its drawing,
            // so selecting thousands of tiles at once only hides and shows.
            Rectangle {
                visible: root.selected
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.width: 3
                border.color: Theme.accent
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
            text: root.name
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
            width: face.width - 8 - captionRightText.implicitWidth - 4
            text: root.captionLeft
            textFormat: Text.PlainText
            font: Theme.caption
            color: root.badge.length > 0 && root.badgeOrange ? Theme.orange : Theme.secondaryText
            elide: Text.ElideRight
        }
        Text {
            id: captionRightText
            objectName: "tileCaptionRight"
            anchors.right: preview.right
            y: captionLeftText.y
            text: root.captionRight
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
        }
    }
}

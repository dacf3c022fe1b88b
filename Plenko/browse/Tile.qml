import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One cell of the file browser's grid: a rounded preview with its marks (selection, memory
// shield, Ilvo pin), the name line and the caption line. Clicks and the menu belong to the
// browser; the tile only knows whether the pointer is over it.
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
    readonly property bool hovered: hover.hovered

    implicitHeight: column.implicitHeight + 8
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.selected: selected

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 800
    ToolTip.text: tooltip

    Rectangle {
        anchors.fill: parent
        radius: 13
        color: root.hovered && !root.selected ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04)
                                              : "transparent"
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 4
        spacing: 5

        Item {
            objectName: "preview"
            Layout.fillWidth: true
            Layout.preferredHeight: root.side

            Rectangle {
                id: plate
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
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.width: 3
                border.color: root.selected ? Theme.accent : "transparent"
            }
            // Selection mark, top left.
            Rectangle {
                objectName: "checkMark"
                visible: root.selectable && (root.selected || root.hovered)
                x: 7
                y: 7
                width: 20
                height: 20
                radius: 10
                color: root.selected ? Theme.accent : Qt.rgba(0, 0, 0, 0.25)
                border.width: 1.5
                border.color: "white"
                SymbolIcon {
                    visible: root.selected
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    name: "checkmark"
                    color: "white"
                }
            }
            // Ilvo pin, top right.
            Rectangle {
                objectName: "ilvoPin"
                visible: root.ilvoRemove
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 7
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
            // Memory shield, bottom right.
            Rectangle {
                objectName: "memoryShield"
                visible: root.memory
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 7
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

        RowLayout {
            visible: root.showName
            spacing: 4
            Layout.fillWidth: true
            SymbolIcon {
                visible: root.symbol.length > 0
                name: root.symbol
                color: Theme.secondaryText
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
            Label {
                objectName: "tileName"
                text: root.name
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.text
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }

        RowLayout {
            spacing: 4
            Layout.fillWidth: true
            Label {
                objectName: "tileCaptionLeft"
                text: root.captionLeft
                textFormat: Text.PlainText
                font: Theme.caption
                color: root.badge.length > 0 && root.badgeOrange ? Theme.orange : Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "tileCaptionRight"
                text: root.captionRight
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                Layout.alignment: Qt.AlignRight
            }
        }
    }
}

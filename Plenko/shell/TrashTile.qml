pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Plenko

// One item of the trash confirmation sheet: its picture, name and size, framed in orange when
// the user's exceptions protect it; the full path shows when the pointer rests on it.
Item {
    id: root

    required property string path
    required property string name
    required property string sizeText
    required property bool isProtected
    property bool isFolder: false

    implicitWidth: column.implicitWidth + 8
    implicitHeight: column.implicitHeight + 8

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 8
        spacing: 2

        ThumbView {
            anchors.horizontalCenter: parent.horizontalCenter
            path: root.path
            folder: root.isFolder
            side: 72
        }
        Label {
            objectName: "tileName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.name
            textFormat: Text.PlainText
            font: Theme.caption2
            color: Theme.text
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.sizeText
            textFormat: Text.PlainText
            font: Theme.caption2
            color: Theme.secondaryText
        }
    }

    Rectangle {
        objectName: "tileBorder"
        anchors.fill: parent
        radius: 6
        color: "transparent"
        border.width: 1
        border.color: root.isProtected ? Theme.orange : "transparent"
    }

    HoverHandler {
        id: hover
    }
    PlainToolTip {
        visible: hover.hovered && root.Window.window !== null
        delay: 600
        text: root.path
    }
}

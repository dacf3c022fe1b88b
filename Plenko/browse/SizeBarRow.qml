import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One row of a size list: a tinted symbol, the name, the size, the place (when given) in a
// muted line under the name, and below them a bar as long as the row's share (at least 2 px).
// The whole row takes the click.
Item {
    id: root

    property string icon
    property string name
    property string sub
    property string place
    property string size
    property real fraction
    property color color
    signal clicked()

    implicitHeight: column.implicitHeight + 6
    implicitWidth: 200

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            SymbolIcon {
                name: root.icon
                color: root.color
                Layout.preferredWidth: 15
                Layout.preferredHeight: 15
            }
            Label {
                text: root.name
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Label {
                text: root.size
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
            }
        }
        Label {
            objectName: "sizeRowPlace"
            visible: root.place !== ""
            text: root.place
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            elide: Text.ElideMiddle
            Layout.fillWidth: true
            Layout.leftMargin: 23
            Layout.topMargin: -3
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 4
            Rectangle {
                objectName: "sizeBar"
                height: 4
                radius: 2
                width: Math.max(parent.width * root.fraction, 2)
                color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.8)
            }
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.clicked()
    }
    PlainToolTip {
        visible: hover.hovered && root.Window.window !== null
        delay: 600
        text: root.sub
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One of the home page's biggest files: its picture, its name over its folder, its size.
// The whole row takes the click.
Item {
    id: root

    property string path
    property string name
    property string folder
    property string size
    property string help
    signal clicked()
    signal menuRequested()

    implicitHeight: row.implicitHeight + 2
    implicitWidth: 200

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 10
        ThumbView {
            path: root.path
            side: 26
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Label {
                text: root.name
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Label {
                text: root.folder
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }
        Label {
            text: root.size
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.text
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.clicked()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.menuRequested()
    }
    PlainToolTip {
        visible: hover.hovered && root.Window.window !== null
        delay: 600
        text: root.help
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// Above a file list that shows Photos-library items the application may not read: leads the
// user to grant access.
Rectangle {
    id: root

    required property var permissions

    implicitHeight: row.implicitHeight + 12
    color: Theme.window

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        SymbolIcon {
            name: "photo.on.rectangle"
            color: Theme.secondaryText
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            text: "Allow Photos access to preview, delete and shrink these"
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Button {
            objectName: "photosAccessButton"
            text: root.permissions && root.permissions.photosNotAsked ? "Allow Photos Access…" : "Open Settings"
            font: Theme.callout
            onClicked: root.permissions.requestPhotos()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One section of a grouped form: its header above a rounded box that holds the section's rows
// (the children given), laid out top to bottom.
ColumnLayout {
    id: root

    property string title
    default property alias content: box.data

    spacing: 6

    Label {
        objectName: "sectionHeader"
        visible: root.title !== ""
        text: root.title
        textFormat: Text.PlainText
        font: Theme.medium
        color: Theme.secondaryText
        elide: Text.ElideRight
        Layout.fillWidth: true
        Layout.leftMargin: 4
    }

    Rectangle {
        implicitHeight: box.implicitHeight + 24
        radius: 8
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(1, 1, 1, 0.7)
        border.color: Theme.separator
        Layout.fillWidth: true

        ColumnLayout {
            id: box
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
        }
    }
}

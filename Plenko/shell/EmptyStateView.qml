import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// What a list shows while it has nothing: a large symbol, a title and a line that says what
// will appear here.
Item {
    id: root

    property string title
    property string icon
    property string description

    implicitHeight: column.implicitHeight + 48

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8

        SymbolIcon {
            name: root.icon
            color: Theme.tertiaryText
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
        }
        Label {
            objectName: "emptyTitle"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.title3
            color: Theme.text
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "emptyText"
            text: root.description
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}

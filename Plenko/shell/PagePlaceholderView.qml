import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// What a page shows until it is built: its symbol, its title and "Not built yet".
Item {
    id: root

    property string title
    property string icon

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10

        SymbolIcon {
            name: root.icon
            color: Theme.tertiaryText
            Layout.preferredWidth: 54
            Layout.preferredHeight: 54
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
        }
        Label {
            objectName: "placeholderTitle"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.title3
            color: Theme.text
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "placeholderText"
            text: "Not built yet"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
    }
}

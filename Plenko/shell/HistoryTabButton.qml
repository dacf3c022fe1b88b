import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One segment of the History page's tab bar: a symbol and a title.
TabButton {
    id: root

    property string symbol

    contentItem: RowLayout {
        spacing: 6
        Item { Layout.fillWidth: true }
        SymbolIcon {
            name: root.symbol
            color: root.checked ? Theme.accent : Theme.secondaryText
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Label {
            text: root.text
            textFormat: Text.PlainText
            font: Theme.body
            color: root.checked ? Theme.text : Theme.secondaryText
        }
        Item { Layout.fillWidth: true }
    }
}

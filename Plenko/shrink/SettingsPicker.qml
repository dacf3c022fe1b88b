pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One labelled picker row of a settings form: the label, then a pop-up menu of `rows` (maps
// of "text" and "enabled"; a disabled row cannot be chosen) showing row `current`.
RowLayout {
    id: root

    property string title
    property var rows: []
    property int current: -1
    property alias box: combo
    signal chosen(int index)

    spacing: 8

    Label {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.body
        color: enabled ? Theme.text : Theme.tertiaryText
        Layout.preferredWidth: 92
        elide: Text.ElideRight
    }
    ComboBox {
        id: combo
        objectName: "pickerBox"
        model: root.rows
        textRole: "text"
        currentIndex: root.current
        font: Theme.body
        Layout.fillWidth: true
        onActivated: index => root.chosen(index)
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: ListView.view ? ListView.view.width : implicitWidth
            text: modelData.text
            enabled: modelData.enabled
            font: Theme.body
            highlighted: combo.highlightedIndex === index
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One labelled row of a settings form: the label at the left, the value's items (the children
// given) at the right.
RowLayout {
    id: root

    property string title
    default property alias content: value.data

    spacing: 10
    Layout.fillWidth: true

    Label {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.text
    }
    Item { Layout.fillWidth: true }
    RowLayout {
        id: value
        spacing: 8
    }
}

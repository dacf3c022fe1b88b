import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The note of a list row: the item's badge in its colour, with a pin when Ilvo would delete
// the item; nothing without a badge.
RowLayout {
    id: root

    property string badge
    property bool orange: false
    property bool remove: false

    spacing: 4
    visible: badge.length > 0

    SymbolIcon {
        visible: root.remove
        name: "pin.fill"
        color: root.orange ? Theme.orange : Theme.secondaryText
        Layout.preferredWidth: 10
        Layout.preferredHeight: 10
    }
    Label {
        text: root.badge
        textFormat: Text.PlainText
        font.family: Theme.caption.family
        font.pointSize: Theme.caption.pointSize
        font.weight: root.remove ? Font.DemiBold : Font.Medium
        color: root.orange ? Theme.orange : Theme.secondaryText
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
}

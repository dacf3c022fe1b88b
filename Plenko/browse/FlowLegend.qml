pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The disk bar's legend: one row of its parts, a colour square and the title each; the item
// under the pointer shares the bar's hover, and a click opens the part.
RowLayout {
    id: root

    required property DiskBarModel model

    spacing: 16

    Repeater {
        model: root.model.parts
        delegate: Item {
            id: item
            required property var modelData
            objectName: "legend_" + modelData.id
            readonly property bool lit: root.model.hover === "" || root.model.hover === modelData.id
            implicitWidth: itemRow.implicitWidth
            implicitHeight: itemRow.implicitHeight

            RowLayout {
                id: itemRow
                spacing: 5
                Rectangle {
                    Layout.preferredWidth: 9
                    Layout.preferredHeight: 9
                    radius: 2
                    color: item.modelData.system ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.64 * 0.45)
                                                 : item.modelData.color
                }
                Label {
                    text: item.modelData.title
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: item.lit ? Theme.text : Theme.secondaryText
                }
            }
            HoverHandler {
                onHoveredChanged: hovered ? root.model.enter(item.modelData.id) : root.model.leave(item.modelData.id)
            }
            TapHandler {
                onTapped: root.model.open(item.modelData.id)
            }
        }
    }
}

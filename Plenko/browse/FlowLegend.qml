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
    // The bar's ground (its free space) and the colour of its "System and other" segment.
    property color ground: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.06)
    property color systemColor: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.64 * 0.45)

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
                // The swatch lies on the bar's own ground, so that the faint "System and
                // other" reads as dark as its segment and not as light as the free space.
                Rectangle {
                    objectName: "swatch_" + item.modelData.id
                    Layout.preferredWidth: 9
                    Layout.preferredHeight: 9
                    radius: 2
                    color: root.ground
                    Rectangle {
                        anchors.fill: parent
                        radius: 2
                        color: item.modelData.system ? root.systemColor : item.modelData.color
                    }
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

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The whole disk as one bar: a segment for each category and for the system and other used
// space, the free space as the empty rest. The header says what is free and, while the
// pointer rests on a part, that part's size; the legend names the parts.
ColumnLayout {
    id: root

    required property DiskBarModel model

    spacing: 10

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Label {
            objectName: "diskFree"
            text: root.model.freeText
            textFormat: Text.PlainText
            font: Theme.headline
            color: Theme.text
        }
        Label {
            text: root.model.totalText
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "diskHover"
            text: root.model.hoverText
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
        }
    }

    Rectangle {
        id: bar
        objectName: "diskBar"
        Layout.fillWidth: true
        Layout.preferredHeight: 18
        radius: 5
        color: legend.ground
        clip: true

        Row {
            spacing: 2
            height: parent.height
            Repeater {
                model: root.model.parts
                delegate: Rectangle {
                    id: segment
                    required property var modelData
                    required property int index
                    objectName: "segment_" + modelData.id
                    height: bar.height
                    width: root.model.widthOf(index, bar.width)
                    color: modelData.system ? legend.systemColor : modelData.color
                    opacity: root.model.hover === "" || root.model.hover === modelData.id ? 1 : 0.45

                    HoverHandler {
                        id: segmentHover
                        onHoveredChanged: hovered ? root.model.enter(segment.modelData.id)
                                                  : root.model.leave(segment.modelData.id)
                    }
                    TapHandler {
                        onTapped: root.model.open(segment.modelData.id)
                    }
                    PlainToolTip {
                        visible: segmentHover.hovered && segment.Window.window !== null
                        delay: 600
                        text: segment.modelData.title + ": " + segment.modelData.sizeText
                    }
                }
            }
        }
    }

    FlowLegend {
        id: legend
        model: root.model
    }
}

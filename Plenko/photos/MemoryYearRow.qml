import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One year of the Memories year list: the year and its size, a bar as long as its share of
// the busiest year, and its photo and video counts.
ItemDelegate {
    id: root

    required property var modelData
    required property bool chosen
    signal choose(int year)

    objectName: "yearRow"
    highlighted: chosen
    topPadding: 6
    bottomPadding: 6
    leftPadding: 10
    rightPadding: 10
    onClicked: root.choose(modelData.year)

    background: Rectangle {
        radius: 6
        color: root.chosen ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
             : root.hovered ? Theme.track : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: 3
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                objectName: "yearText"
                text: root.modelData.yearText
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Label {
                text: root.modelData.bytesText
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 4
            Rectangle {
                objectName: "yearBar"
                height: 4
                radius: 2
                width: Math.max(3, parent.width * root.modelData.fraction)
                color: Qt.rgba(0.93, 0.55, 0.36, 1)
            }
        }
        Label {
            objectName: "yearCounts"
            text: root.modelData.countsText
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            Layout.fillWidth: true
        }
    }
}

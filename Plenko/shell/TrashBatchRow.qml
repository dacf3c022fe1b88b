pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A batch of the Trash log: the disclosure arrow, up to three overlapping pictures, its
// title, size and date, and Put Back (or "Put back" once every item is back).
Item {
    id: root

    property bool isOpen
    property string title
    property string detail
    property var samples: []
    property bool isRestored
    property bool isBusy
    signal toggled()
    signal putBack()

    implicitHeight: 52

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 6
        color: hover.hovered ? Theme.track : "transparent"
        opacity: 0.6
    }
    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: root.toggled()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        SymbolIcon {
            objectName: "disclosure"
            name: root.isOpen ? "chevron.down" : "chevron.right"
            color: Theme.secondaryText
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
        }

        Item {
            objectName: "samplePile"
            Layout.preferredWidth: 62
            Layout.preferredHeight: 36
            Repeater {
                model: root.samples
                // Each picture on a ring of the window's colour, so the pile reads as separate cards.
                delegate: Rectangle {
                    id: card
                    required property int index
                    required property string modelData
                    x: 12 * index
                    y: 0
                    z: 3 - index
                    width: 36
                    height: 36
                    radius: 7
                    color: Theme.window
                    ThumbView {
                        anchors.centerIn: parent
                        path: card.modelData
                        side: 34
                    }
                }
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "batchTitle"
                text: root.title
                textFormat: Text.PlainText
                font: Theme.medium
                color: Theme.text
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "batchDetail"
                text: root.detail
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        RowLayout {
            objectName: "restoredLabel"
            visible: root.isRestored
            spacing: 4
            SymbolIcon {
                name: "checkmark"
                color: Theme.secondaryText
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
            Label {
                text: "Put back"
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
            }
        }
        Button {
            objectName: "putBackButton"
            visible: !root.isRestored
            enabled: !root.isBusy
            text: "Put Back"
            onClicked: root.putBack()
        }
    }
}

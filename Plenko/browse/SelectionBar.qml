import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The strip under a file list while items are selected: count and size, Deselect, and the
// actions on all of them. Takes no room while nothing is selected; slides up and fades in.
Item {
    id: root

    required property SelectionBarModel model
    readonly property bool shown: model !== null && model.count > 0

    clip: true
    implicitHeight: shown ? row.implicitHeight + 17 : 0
    Behavior on implicitHeight {
        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.window
        opacity: root.shown ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: Theme.separator
        }

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10

            Label {
                objectName: "selectionSummary"
                text: root.model ? root.model.summary : ""
                textFormat: Text.PlainText
                font: Theme.medium
                color: Theme.text
            }
            Button {
                objectName: "deselectButton"
                text: "Deselect"
                flat: true
                onClicked: root.model.clear()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "quickLookButton"
                text: "Quick Look"
                icon.source: "qrc:/Plenko/icons/eye.svg"
                onClicked: root.model.quickLook()
            }
            Button {
                objectName: "shrinkButton"
                visible: root.model !== null && root.model.canShrink
                text: "Shrink"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Make smaller copies of the selected photos and videos"
                onClicked: root.model.shrink()
            }
            Button {
                objectName: "addToShrinkerButton"
                visible: root.model !== null && root.model.canShrink
                text: "Add to Shrinker"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Queue them in Shrink and stay here"
                onClicked: root.model.addToShrinker()
            }
            Button {
                objectName: "revealButton"
                text: "Show in File Manager"
                onClicked: root.model.reveal()
            }
            Button {
                objectName: "trashButton"
                text: root.model ? root.model.trashLabel : ""
                icon.source: "qrc:/Plenko/icons/trash.svg"
                icon.color: "white"
                palette.button: Theme.red
                palette.buttonText: "white"
                highlighted: true
                onClicked: root.model.trash()
            }
        }
    }
}

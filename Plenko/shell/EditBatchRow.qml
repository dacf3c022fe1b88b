import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A shrink batch: how many files and their sizes before and after, the date and detail, the
// space won by the files that replaced their originals (green), the space the copies saved
// beside their originals take (secondary), and Undo All (or "Undone").
Item {
    id: root
    objectName: "editBatchRow"

    property bool isOpen
    property string title
    property string detail
    property string saved
    property string copies
    property bool isUndone
    property string undoHelp
    property bool isBusy
    signal toggled()
    signal undoAll()

    implicitHeight: 48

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
            name: root.isOpen ? "chevron.down" : "chevron.right"
            color: Theme.secondaryText
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
        }
        SymbolIcon {
            name: "arrow.down.right.and.arrow.up.left"
            color: Theme.accent
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "editBatchTitle"
                text: root.title
                textFormat: Text.PlainText
                font: Theme.medium
                color: Theme.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "editBatchDetail"
                text: root.detail
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "editBatchSaved"
            visible: text !== ""
            text: root.saved
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.green
        }
        Label {
            objectName: "editBatchCopies"
            visible: text !== ""
            text: root.copies
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
        }
        Label {
            visible: root.isUndone
            text: "Undone"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
        }
        Button {
            objectName: "undoAllButton"
            visible: !root.isUndone
            enabled: !root.isBusy
            text: "Undo All"
            PlainToolTip {
                visible: parent.hovered
                delay: 600
                text: root.undoHelp
            }
            onClicked: root.undoAll()
        }
    }
}

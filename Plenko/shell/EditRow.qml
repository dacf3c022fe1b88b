pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One shrunk file: the original and the smaller copy side by side (a question mark where one
// is gone), names, saving, detail and where things are now; Compare or Quick Look, a menu of
// reveal and copy actions, and Undo (or "Undone").
Item {
    id: root

    property string name
    property string outputName
    property string percent
    property string detail
    property string status
    property string beforePath
    property string afterPath
    property string beforeSize
    property string afterSize
    property string action
    property bool isUndone
    property bool canUndo
    property string undoHelp
    property string revealOutputText
    property string revealOriginalText
    signal actionPressed()
    signal previewOpened(string path)
    signal undo()
    signal revealOutput()
    signal revealOriginal()
    signal copyPath()

    implicitHeight: row.implicitHeight + 8

    component Preview: ColumnLayout {
        id: preview
        property string path
        property string caption
        spacing: 2
        Item {
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            Layout.alignment: Qt.AlignHCenter
            ThumbView {
                visible: preview.path !== ""
                anchors.fill: parent
                path: preview.path
                side: 56
                TapHandler {
                    onDoubleTapped: root.previewOpened(preview.path)
                }
            }
            Rectangle {
                objectName: "missingPreview"
                visible: preview.path === ""
                anchors.fill: parent
                radius: 6
                color: Theme.track
                SymbolIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    name: "questionmark"
                    color: Theme.secondaryText
                }
            }
        }
        Label {
            text: preview.caption
            textFormat: Text.PlainText
            font: Theme.caption2
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16 + 12 + 12
        anchors.rightMargin: 16
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 10

        Preview {
            objectName: "beforePreview"
            path: root.beforePath
            caption: root.beforeSize
        }
        SymbolIcon {
            name: "arrow.right"
            color: Theme.secondaryText
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Preview {
            objectName: "afterPreview"
            path: root.afterPath
            caption: root.afterSize
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "editName"
                text: root.name
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: root.outputName
                    textFormat: Text.PlainText
                    font: Theme.callout
                    color: Theme.secondaryText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                }
                Label {
                    objectName: "editPercent"
                    text: root.percent
                    textFormat: Text.PlainText
                    font: Qt.font({ family: Theme.callout.family, pointSize: Theme.callout.pointSize, weight: Font.Medium })
                    color: Theme.green
                }
            }
            Label {
                visible: text !== ""
                text: root.detail
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "editStatus"
                text: root.status
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        Button {
            objectName: "editAction"
            visible: root.action !== ""
            text: root.action
            ToolTip.visible: hovered && root.action === "Compare"
            ToolTip.delay: 600
            ToolTip.text: "Quick Look the original and the smaller copy. Use the arrow keys to flip between them."
            onClicked: root.actionPressed()
        }
        ToolButton {
            objectName: "editMenuButton"
            flat: true
            contentItem: SymbolIcon {
                name: "ellipsis.circle"
                color: Theme.secondaryText
                implicitWidth: 18
                implicitHeight: 18
            }
            onClicked: menu.popup()
            FittedMenu {
                id: menu
                MenuItem {
                    visible: root.revealOutputText !== ""
                    height: visible ? implicitHeight : 0
                    text: root.revealOutputText
                    onTriggered: root.revealOutput()
                }
                MenuItem {
                    visible: root.revealOriginalText !== ""
                    height: visible ? implicitHeight : 0
                    text: root.revealOriginalText
                    onTriggered: root.revealOriginal()
                }
                MenuItem {
                    text: "Copy Path of Compressed File"
                    onTriggered: root.copyPath()
                }
            }
        }
        Label {
            visible: root.isUndone
            text: "Undone"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
        }
        Button {
            objectName: "undoButton"
            visible: !root.isUndone
            enabled: root.canUndo
            text: "Undo"
            PlainToolTip {
                visible: parent.hovered && root.undoHelp !== ""
                delay: 600
                text: root.undoHelp
            }
            onClicked: root.undo()
        }
    }
}

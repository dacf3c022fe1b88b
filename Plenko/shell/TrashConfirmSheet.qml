import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The one confirmation before anything goes to the Trash or is deleted from Photos: what will
// happen in plain words, a tile per item (the first 120), the items on other disks than the
// home's, the protected items, the items of other users, the copies of identical files that
// stay or that would all go, and Cancel, "Skip Protected" and the main button. It opens while
// `shown` is true; `model` says and does everything, and the sheet reports `closed` when it
// goes away.
Popup {
    id: root

    required property bool shown
    property TrashConfirmModel model: null
    // The sheet went away: by Cancel, Escape or the end of a run.
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Focused while open, so that its keys reach it and not the view behind: Escape cancels,
    // Return confirms.
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 620
    padding: 20

    onShownChanged: shown && model ? open() : close()
    onModelChanged: if (shown && model) open()
    Component.onCompleted: if (shown && model) open()
    onOpened: if (model) model.check()
    onClosed: dismissed()

    Connections {
        target: root.model
        function onFinished() { root.close() }
    }

    background: Rectangle {
        radius: 10
        color: Theme.popover
        border.color: Theme.popoverBorder
    }

    contentItem: ColumnLayout {
        spacing: 12
        focus: true
        Keys.onReturnPressed: if (root.model && root.model.canConfirm) root.model.confirm()
        Keys.onEnterPressed: if (root.model && root.model.canConfirm) root.model.confirm()

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            SymbolIcon {
                objectName: "sheetIcon"
                name: root.model ? root.model.titleIcon : ""
                color: Theme.text
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Label {
                objectName: "sheetTitle"
                text: root.model ? root.model.title : ""
                textFormat: Text.PlainText
                font: Qt.font({ family: Theme.body.family, pointSize: Theme.basePoint + 5, weight: Font.DemiBold })
                color: Theme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "filesText"
            visible: text !== ""
            text: root.model ? root.model.filesText : ""
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "photosText"
            visible: text !== ""
            text: root.model ? root.model.photosText : ""
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "disksText"
            visible: text !== ""
            text: root.model ? root.model.disksText : ""
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            objectName: "protectedLine"
            visible: root.model !== null && root.model.protectedText !== ""
            spacing: 6
            Layout.fillWidth: true
            SymbolIcon {
                name: "exclamationmark.shield"
                color: Theme.orange
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "protectedText"
                text: root.model ? root.model.protectedText : ""
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        RowLayout {
            objectName: "awayLine"
            visible: root.model !== null && root.model.awayText !== ""
            spacing: 6
            Layout.fillWidth: true
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                color: Theme.orange
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "awayText"
                text: root.model ? root.model.awayText : ""
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        RowLayout {
            objectName: "ownersLine"
            visible: root.model !== null && root.model.ownersText !== ""
            spacing: 6
            Layout.fillWidth: true
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                color: Theme.orange
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "ownersText"
                text: root.model ? root.model.ownersText : ""
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        RowLayout {
            objectName: "lastCopiesLine"
            visible: root.model !== null && root.model.lastCopiesText !== ""
            spacing: 6
            Layout.fillWidth: true
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                color: Theme.orange
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Label {
                objectName: "lastCopiesText"
                text: root.model ? root.model.lastCopiesText : ""
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "keptText"
            visible: text !== ""
            text: root.model ? root.model.keptText : ""
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            objectName: "checkErrorLine"
            visible: root.model !== null && root.model.checkError !== ""
            spacing: 6
            Layout.fillWidth: true
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                color: Theme.red
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Label {
                objectName: "checkErrorText"
                text: root.model ? "Your exceptions could not be checked: " + root.model.checkError : ""
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.red
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                objectName: "retryCheck"
                text: "Try Again"
                enabled: root.model !== null && !root.model.checking
                onClicked: root.model.check()
            }
        }

        GridView {
            id: grid
            objectName: "tileGrid"
            readonly property int columns: Math.max(1, Math.floor(width / (96 + 8)))
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(160, Math.min(360, contentHeight))
            clip: true
            model: root.model
            cellWidth: Math.floor(width / columns)
            cellHeight: 72 + 44 + 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: Item {
                id: cell
                required property string path
                required property string name
                required property string sizeText
                required property bool isProtected
                required property bool isFolder
                width: grid.cellWidth
                height: grid.cellHeight
                TrashTile {
                    objectName: "trashTile"
                    anchors.fill: parent
                    anchors.margins: 4
                    path: cell.path
                    name: cell.name
                    sizeText: cell.sizeText
                    isProtected: cell.isProtected
                    isFolder: cell.isFolder
                }
            }
            footer: Label {
                objectName: "overflowText"
                width: grid.width
                height: text === "" ? 0 : contentHeight + topPadding
                topPadding: 8
                horizontalAlignment: Text.AlignHCenter
                text: root.model ? root.model.overflowText : ""
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: root.close()
            }
            Button {
                objectName: "skipProtectedButton"
                visible: root.model !== null && root.model.protectedText !== ""
                enabled: root.model !== null && root.model.canSkipProtected
                text: "Skip Protected"
                onClicked: root.model.skipProtected()
            }
            Button {
                objectName: "confirmButton"
                text: root.model ? root.model.confirmText : ""
                enabled: root.model !== null && root.model.canConfirm
                highlighted: true
                palette.button: Theme.red
                palette.buttonText: "white"
                onClicked: root.model.confirm()
            }
        }
    }
}

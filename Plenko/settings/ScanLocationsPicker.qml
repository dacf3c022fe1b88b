pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The scan-location picker: a grid of the preset places to switch on and off (a place that
// another root already covers shows "Included in …" and cannot be switched on), the custom
// folders with their remove buttons, and "Add Other Folder…". Every edit goes to the scan
// settings' roots at once; the rules live in ScanLocationsModel.
ColumnLayout {
    id: root

    required property ScanSettings scanSettings
    // The narrower grid columns (the settings window) or the wider ones (the guide).
    property bool compact: false
    readonly property alias model: locations

    spacing: 8

    ScanLocationsModel {
        id: locations
        scanSettings: root.scanSettings
        onDialogNeeded: startFolder => {
            folderDialog.currentFolder = startFolder
            folderDialog.open()
        }
    }

    FilePicker {
        id: folderDialog
        objectName: "addFolderPicker"
        mode: "folder"
        title: "Add Other Folder"
        onAccepted: locations.addFolder(selectedFolder)
    }

    GridLayout {
        id: grid
        readonly property int minimumCell: root.compact ? 200 : 260
        columns: Math.max(1, Math.floor((root.width + columnSpacing) / (minimumCell + columnSpacing)))
        columnSpacing: 8
        rowSpacing: 8
        Layout.fillWidth: true

        Repeater {
            model: locations

            AbstractButton {
                id: cell

                required property string locationId
                required property string title
                required property string symbol
                required property string path
                required property bool on
                required property bool covered
                required property string detail
                required property string checkSymbol
                required property string checkTone

                objectName: "locationCell"
                enabled: on || !covered
                hoverEnabled: true
                PlainToolTip {
                    visible: parent.hovered
                    text: parent.path
                    delay: 600
                }
                Layout.fillWidth: true
                Layout.preferredWidth: grid.minimumCell
                implicitHeight: Math.max(52, content.implicitHeight + 16)
                onClicked: locations.toggle(path)

                background: Rectangle {
                    radius: 8
                    color: cell.on ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                                   : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.06)
                }

                contentItem: RowLayout {
                    id: content
                    spacing: 10
                    SymbolIcon {
                        objectName: "locationCheck"
                        name: cell.checkSymbol
                        color: cell.checkTone === "accent" ? Theme.accent
                             : cell.checkTone === "secondary" ? Theme.secondaryText
                             : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b,
                                       Theme.secondaryText.a * 0.6)
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    SymbolIcon {
                        name: cell.symbol
                        color: Theme.accent
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        Layout.leftMargin: 1
                        Layout.rightMargin: 1
                    }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Label {
                            objectName: "locationTitle"
                            text: cell.title
                            textFormat: Text.PlainText
                            font: Theme.medium
                            color: Theme.text
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "locationDetail"
                            visible: text !== ""
                            text: cell.detail
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }
                leftPadding: 8
                rightPadding: 8
                topPadding: 8
                bottomPadding: 8
            }
        }
    }

    Repeater {
        model: locations.custom

        RowLayout {
            id: customRow

            required property var modelData

            objectName: "customFolder"
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8

            SymbolIcon {
                name: "folder.fill"
                color: Theme.accent
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Label {
                objectName: "customPath"
                text: customRow.modelData.display
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
                elide: Text.ElideMiddle
                Layout.maximumWidth: root.width * 0.6
            }
            Label {
                objectName: "customInside"
                visible: text !== ""
                text: customRow.modelData.inside
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Item { Layout.fillWidth: customRow.modelData.inside === "" }
            ToolButton {
                objectName: "customRemove"
                flat: true
                implicitWidth: 26
                implicitHeight: 26
                onClicked: locations.remove(customRow.modelData.path)
                contentItem: SymbolIcon {
                    name: "minus.circle"
                    color: Theme.secondaryText
                }
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Button {
            objectName: "addOtherFolder"
            text: "Add Other Folder…"
            onClicked: locations.addCustom()
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "pickAtLeastOne"
            visible: locations.empty
            text: "Pick at least one location"
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.orange
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The permissions panel: a column of cards, one per kind of access, each with its pill, its
// explanation and the controls that fix it, then "Check Again". The cards, their texts and
// buttons come from PermissionCards over the shared permission model, and, given the state,
// over what the last scans skipped.
ColumnLayout {
    id: root

    required property Permissions permissions
    property AppState appState: null

    spacing: 10

    PermissionCards {
        id: cards
        permissions: root.permissions
        appState: root.appState
    }

    Repeater {
        model: cards.cards

        PermissionRow {
            id: card

            required property var modelData

            objectName: "permissionCard"
            icon: modelData.icon
            title: modelData.title
            text: modelData.text
            pillText: modelData.pillText
            pillTone: modelData.pillTone
            hasActions: modelData.folders.length > 0 || modelData.buttons.length > 0 || modelData.caption !== ""
            Layout.fillWidth: true

            Flow {
                spacing: 12
                visible: card.modelData.folders.length > 0
                Layout.fillWidth: true
                Repeater {
                    model: card.modelData.folders
                    RowLayout {
                        id: folderLabel
                        required property var modelData
                        objectName: "folderLabel"
                        spacing: 4
                        // Granted in green; a folder that is not there, and one not granted, in grey.
                        readonly property bool granted: modelData.ok && !modelData.missing
                        SymbolIcon {
                            name: folderLabel.modelData.missing ? "minus.circle"
                                  : folderLabel.modelData.ok ? "checkmark.circle.fill" : "xmark.circle"
                            color: folderLabel.granted ? Theme.green : Theme.secondaryText
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                        }
                        Label {
                            text: folderLabel.modelData.name
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: folderLabel.granted ? Theme.green : Theme.secondaryText
                            HoverHandler { id: folderHover }
                            PlainToolTip {
                                visible: folderHover.hovered && folderLabel.modelData.tip !== ""
                                delay: 500
                                text: folderLabel.modelData.tip
                            }
                        }
                    }
                }
            }
            RowLayout {
                spacing: 8
                visible: card.modelData.buttons.length > 0
                Repeater {
                    model: card.modelData.buttons
                    Button {
                        required property var modelData
                        objectName: "permissionButton"
                        text: modelData.text
                        onClicked: cards.trigger(modelData.action)
                    }
                }
            }
            Label {
                objectName: "permissionCaption"
                visible: text !== ""
                text: card.modelData.caption
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        Button {
            objectName: "checkAgain"
            text: "Check Again"
            onClicked: cards.trigger("refresh")
        }
    }
}

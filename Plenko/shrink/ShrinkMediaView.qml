pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Shrink Media page: the shared job table over the media engine, with the page's own
// controls in its toolbar: Add Biggest (and the progress of such an add), the presets menu
// and the Settings button, which opens the media settings form in a popup under it.
Item {
    id: root

    required property AppState appState
    readonly property alias page: pageModel
    readonly property alias queue: queueView.model
    readonly property alias settingsOpen: settingsPopup.opened

    ShrinkMediaPage {
        id: pageModel
        notices: root.appState.notices
        settings: AppServices.mediaSettings
        engine: AppServices.shrinkMedia
    }

    ShrinkQueueView {
        id: queueView
        objectName: "shrinkQueue"
        anchors.fill: parent
        appState: root.appState
        kind: "media"
        canCompare: true
        emptyTitle: "Drop photos, videos or audio here to shrink them"
        emptyText: "Or use Add Files, or right-click any photo, video or recording in Plenko and choose Shrink. Originals stay unless you choose to replace them, and then they go to the Trash, where History can put them back."
        pickMessage: "Choose photos, videos, audio or folders to shrink"

        SymbolButton {
            id: biggestButton
            objectName: "addBiggestButton"
            text: "Add Biggest"
            symbol: "internaldrive"
            compact: queueView.compact
            enabled: pageModel.adding === ""
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Adds the largest photos, videos or recordings Plenko found (up to 200)"
            onClicked: biggestMenu.popup(biggestButton, 0, biggestButton.height)
            FittedMenu {
                id: biggestMenu
                Repeater {
                    model: pageModel.addBiggestItems
                    MenuItem {
                        required property string modelData
                        required property int index
                        text: modelData
                        onTriggered: pageModel.addBiggest(index)
                    }
                }
            }
        }
        ProgressBar {
            objectName: "addingProgress"
            visible: pageModel.adding !== ""
            indeterminate: true
            Layout.preferredWidth: 140
        }
        Label {
            objectName: "addingText"
            visible: pageModel.adding !== ""
            text: pageModel.adding
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Rectangle {
            color: Theme.separator
            Layout.preferredWidth: 1
            Layout.preferredHeight: 18
        }
        Button {
            id: presetsButton
            objectName: "presetsButton"
            text: pageModel.presetTitle + "  ▾"
            font: Theme.body
            enabled: pageModel.presetsEnabled
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "How to shrink"
            onClicked: presetsMenu.popup(presetsButton, 0, presetsButton.height)
            Menu {
                id: presetsMenu
                width: 360
                Repeater {
                    model: pageModel.presets
                    MenuItem {
                        id: presetItem
                        required property var modelData
                        required property int index
                        objectName: "presetItem"
                        text: modelData.title
                        onTriggered: pageModel.applyPreset(index)
                        contentItem: ColumnLayout {
                            spacing: 1
                            Label {
                                text: presetItem.modelData.title
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.text
                            }
                            Label {
                                text: presetItem.modelData.description
                                textFormat: Text.PlainText
                                font: Theme.caption
                                color: Theme.secondaryText
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }
        }
        SymbolButton {
            id: settingsButton
            objectName: "settingsButton"
            text: "Settings"
            symbol: "slider.horizontal.3"
            compact: queueView.compact
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Formats, quality, size and where copies are saved"
            onClicked: settingsPopup.opened ? settingsPopup.close() : settingsPopup.open()
            Popup {
                id: settingsPopup
                objectName: "settingsPopup"
                y: settingsButton.height + 6
                x: Math.min(0, (root.width - 380) - settingsButton.mapToItem(root, 0, 0).x - 8)
                width: 380
                height: 680
                padding: 0
                margins: 8
                // Focused, so that Escape reaches it.
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                onOpened: pane.form.refresh()
                background: Rectangle {
                    radius: 10
                    color: Theme.popover
                    border.color: Theme.popoverBorder
                }
                contentItem: MediaSettingsPane {
                    id: pane
                }
            }
        }
    }
}

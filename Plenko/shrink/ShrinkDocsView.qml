pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Shrink Documents page: the shared job table over the documents engine, with the page's
// own controls in its toolbar: Add Biggest, "Keep files openable" and the Settings button,
// which opens the document settings form in a popup under it.
Item {
    id: root

    required property AppState appState
    readonly property alias page: pageModel
    readonly property alias queue: queueView.model
    readonly property alias form: toolbarForm
    // Whether the settings popup is open; the button inverts it, closing the popup clears it.
    property bool showSettings: false
    onShowSettingsChanged: showSettings ? settingsPopup.open() : settingsPopup.close()

    ShrinkDocsPage {
        id: pageModel
        notices: root.appState.notices
        engine: AppServices.shrinkDocs
    }

    // The checkbox's state; the popup's form has its own model over the same settings.
    DocSettingsForm {
        id: toolbarForm
        settings: AppServices.docSettings
        engine: AppServices.shrinkDocs
    }

    ShrinkQueueView {
        id: queueView
        objectName: "shrinkQueue"
        anchors.fill: parent
        appState: root.appState
        kind: "docs"
        canCompare: false
        emptyTitle: "Drop documents here to shrink them"
        emptyText: "Or use Add Files, or right-click a document in Plenko and choose Shrink. Originals stay unless you choose to replace them, and then they go to the Trash, where History can put them back.\n\nShrinks PDFs, Word, Excel, PowerPoint and OpenDocument files, zip/tar/rar archives and text files over 10 MB."
        pickMessage: "Choose documents or folders to shrink"

        SymbolButton {
            id: biggestButton
            objectName: "addBiggestButton"
            text: "Add Biggest"
            symbol: "internaldrive"
            compact: queueView.compact
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Adds the largest documents Plenko found (up to 200)"
            onClicked: biggestMenu.popup(biggestButton, 0, biggestButton.height)
            FittedMenu {
                id: biggestMenu
                objectName: "addBiggestMenu"
                Repeater {
                    model: pageModel.addBiggestItems
                    MenuItem {
                        required property string modelData
                        required property int index
                        objectName: "addBiggestItem"
                        text: modelData
                        onTriggered: pageModel.addBiggest(index)
                    }
                }
            }
        }
        Rectangle {
            color: Theme.separator
            Layout.preferredWidth: 1
            Layout.preferredHeight: 18
        }
        CheckBox {
            objectName: "keepOpenableCheck"
            text: "Keep files openable"
            font: Theme.body
            enabled: toolbarForm.keepOpenableEnabled
            checked: toolbarForm.keepOpenable
            onToggled: toolbarForm.keepOpenable = checked
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Compress on disk instead of changing the format: every file keeps its name and opens as before"
        }
        SymbolButton {
            id: settingsButton
            objectName: "settingsButton"
            text: "Settings"
            symbol: "slider.horizontal.3"
            compact: queueView.compact
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "PDF, Office, archive and text options, and where smaller copies are saved"
            onClicked: root.showSettings = !root.showSettings
            Popup {
                id: settingsPopup
                objectName: "settingsPopup"
                y: settingsButton.height + 6
                x: Math.min(0, (root.width - width) - settingsButton.mapToItem(root, 0, 0).x - 8)
                width: 400
                // Below the toolbar even in a short window.
                height: Math.min(600, root.height - 48)
                padding: 0
                margins: 8
                // Focused, so that Escape reaches it.
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                onOpened: pane.form.refresh()
                onClosed: root.showSettings = false
                background: Rectangle {
                    radius: 10
                    color: Theme.popover
                    border.color: Theme.popoverBorder
                }
                contentItem: DocSettingsPane {
                    id: pane
                }
            }
        }
    }
}

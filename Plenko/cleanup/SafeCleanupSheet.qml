import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// "Free up space safely": every clearly safe group ticked, each openable to its files, and one
// button that moves all ticked groups to the Trash through one confirmation shown over this
// sheet. A fresh SafeCleanupModel is made for each presentation; it hosts the confirmation
// while the sheet is open and asks to close once its own request has been carried out.
Popup {
    id: root

    required property bool shown
    required property AppState appState
    // The sheet went away: by Cancel, Escape, "Open Clean Up" or its request carried out.
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(820, parent ? parent.width - 40 : 820)
    height: Math.min(620, parent ? parent.height - 40 : 620)
    padding: 0

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: dismissed()

    background: Rectangle {
        radius: 10
        color: Theme.window
        border.color: Theme.popoverBorder
    }

    contentItem: Loader {
        objectName: "safeSheetContent"
        active: root.opened || root.visible
        sourceComponent: ColumnLayout {
            id: sheet
            readonly property SafeCleanupModel model: SafeCleanupModel {
                appState: root.appState
                maintenance: AppServices.maintenance
            }

            spacing: 0
            focus: true
            Keys.onReturnPressed: if (model.canMove) model.review()
            Keys.onEnterPressed: if (model.canMove) model.review()

            Connections {
                target: sheet.model
                function onCloseRequested() { root.close() }
            }

            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Layout.margins: 20
                Label {
                    text: "Free up space safely"
                    textFormat: Text.PlainText
                    font: Qt.font({ family: Theme.title2.family, pointSize: Theme.title2.pointSize, weight: Font.DemiBold })
                    color: Theme.text
                }
                Label {
                    text: "Each group has a clear reason to go. Untick anything you want to keep, or open a group to see its files."
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Rectangle { color: Theme.separator; Layout.fillWidth: true; Layout.preferredHeight: 1 }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Spinner {
                    objectName: "safeSpinner"
                    anchors.centerIn: parent
                    visible: sheet.model.body === "loading"
                    running: true
                }
                EmptyStateView {
                    objectName: "safeEmpty"
                    anchors.centerIn: parent
                    width: parent.width
                    visible: sheet.model.body === "empty"
                    title: "Nothing left that's clearly safe to remove"
                    icon: "checkmark.seal"
                }
                FocusInView {
                    flickable: scroll.contentItem
                }
                ScrollView {
                    id: scroll
                    objectName: "safeScroll"
                    anchors.fill: parent
                    visible: sheet.model.body === "list"
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                    ColumnLayout {
                        width: scroll.availableWidth
                        spacing: 0
                        Item { Layout.preferredHeight: 4 }
                        Repeater {
                            model: sheet.model.rows
                            delegate: PileRow {
                                id: row
                                required property string kind
                                required property string verdict
                                required property string pileName
                                required property string group

                                objectName: "safeRow"
                                Layout.fillWidth: true
                                content: kind === "pile" ? pileFiles : kind === "tidy" ? tidyFiles
                                         : sheet.model.hasCopies ? copiesList : null
                                onToggled: sheet.model.toggle(rowId)
                                onCheckEdited: (on) => sheet.model.setChecked(rowId, on)

                                Component {
                                    id: pileFiles
                                    PileFiles {
                                        appState: root.appState
                                        host: sheet.model.selection
                                        verdict: row.verdict
                                        pile: row.pileName
                                    }
                                }
                                Component {
                                    id: tidyFiles
                                    TidyFiles {
                                        appState: root.appState
                                        host: sheet.model.selection
                                        group: row.group
                                    }
                                }
                                Component {
                                    id: copiesList
                                    CopiesList { copies: sheet.model.copies }
                                }
                            }
                        }
                        Item { Layout.preferredHeight: 4 }
                    }
                }
            }
            Label {
                objectName: "safeCopiesLeftOut"
                visible: text !== ""
                text: sheet.model.copiesLeftOut
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 8
                Layout.bottomMargin: 10
            }
            Rectangle { color: Theme.separator; Layout.fillWidth: true; Layout.preferredHeight: 1 }

            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Layout.margins: 16
                ColumnLayout {
                    spacing: 2
                    Label {
                        objectName: "safeSelected"
                        text: sheet.model.selectedText
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.text
                        HoverHandler { id: selectedHover }
                        ToolTip.visible: selectedHover.hovered
                        ToolTip.delay: 500
                        ToolTip.text: "Files with other hard links aren't counted: they free no space while their other links remain."
                    }
                    Label {
                        objectName: "safeGroups"
                        text: sheet.model.groupsText
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "openCleanUpButton"
                    text: "Open Clean Up"
                    flat: true
                    onClicked: sheet.model.openCleanUp()
                }
                Button {
                    objectName: "safeCancelButton"
                    text: "Cancel"
                    onClicked: root.close()
                }
                Button {
                    objectName: "safeMoveButton"
                    text: sheet.model.preparing ? "" : sheet.model.moveText
                    enabled: sheet.model.canMove
                    highlighted: true
                    leftPadding: 14
                    rightPadding: 14
                    onClicked: sheet.model.review()
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: "You'll see every file before anything moves. Files you protected, memories and files Ilvo would keep stay."
                    Spinner {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        visible: sheet.model.preparing
                        running: true
                    }
                    Layout.minimumWidth: 90
                }
            }

            TrashConfirmSheet {
                objectName: "safeTrashSheet"
                shown: sheet.model.confirm !== null
                model: sheet.model.confirm as TrashConfirmModel
                onDismissed: sheet.model.dismissConfirm()
            }
        }
    }
}

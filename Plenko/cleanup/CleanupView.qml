pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Clean Up page: the Ilvo status line first, then a spinner until the first load, then
// either "Nothing to clean up" or the sections Safe to remove, Worth a look, Similar groups and
// Already in the Trash, and always the Tune-up section; under it all the selection bar of what
// the open lists selected. CleanupPage decides every section and text.
Item {
    id: root

    required property AppState appState
    readonly property CleanupPage page: CleanupPage {
        appState: root.appState
        maintenance: AppServices.maintenance
        ilvo: AppServices.ilvo
        analyzer: AppServices.visual
        embed: AppServices.embed
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroll
            objectName: "cleanupScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            Item {
                width: scroll.availableWidth
                implicitHeight: column.implicitHeight + 40

                ColumnLayout {
                    id: column
                    objectName: "cleanupColumn"
                    width: Math.min(1100, parent.width - 40)
                    x: Math.max(20, (parent.width - width) / 2)
                    y: 20
                    spacing: 28

                    IlvoStatusLine {
                        objectName: "ilvoStatusLine"
                        appState: root.appState
                        Layout.fillWidth: true
                    }

                    Spinner {
                        objectName: "cleanupSpinner"
                        visible: !root.page.loaded
                        running: true
                        Layout.topMargin: 80
                        Layout.alignment: Qt.AlignHCenter
                    }

                    ColumnLayout {
                        objectName: "cleanupEmpty"
                        visible: root.page.emptyShown
                        spacing: 8
                        Layout.topMargin: 40
                        Layout.fillWidth: true
                        EmptyStateView {
                            title: "Nothing to clean up"
                            icon: "checkmark.seal"
                            description: "Plenko found nothing with a clear reason to go. Browse shows everything by size if you want to look yourself."
                            Layout.fillWidth: true
                        }
                        Button {
                            objectName: "browseButton"
                            text: "Browse"
                            onClicked: root.page.browse()
                            Layout.alignment: Qt.AlignHCenter
                        }
                    }

                    CleanupSectionView {
                        objectName: "safeSection"
                        appState: root.appState
                        page: root.page
                        section: root.page.safe
                        Layout.fillWidth: true
                    }
                    CleanupSectionView {
                        objectName: "lookSection"
                        appState: root.appState
                        page: root.page
                        section: root.page.look
                        Layout.fillWidth: true
                    }
                    CleanupSectionView {
                        objectName: "similarSection"
                        appState: root.appState
                        page: root.page
                        section: root.page.similar
                        Layout.fillWidth: true
                    }
                    CleanupSectionView {
                        objectName: "trashSection"
                        appState: root.appState
                        page: root.page
                        section: root.page.trash
                        Layout.fillWidth: true
                    }

                    // The tune-up tasks, on the same rounded background as the other sections'
                    // rows.
                    ColumnLayout {
                        objectName: "tuneUpSection"
                        visible: root.page.loaded
                        spacing: 10
                        Layout.fillWidth: true
                        Label {
                            text: "Tune-up"
                            textFormat: Text.PlainText
                            font: Qt.font({ family: Theme.title2.family, pointSize: Theme.title2.pointSize, weight: Font.DemiBold })
                            color: Theme.text
                        }
                        Label {
                            text: "System housekeeping that doesn't remove your documents or photos. Pick what to run."
                            textFormat: Text.PlainText
                            font: Theme.body
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Rectangle {
                            radius: 12
                            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, Theme.dark ? 0.06 : 0.04)
                            Layout.fillWidth: true
                            implicitHeight: panel.implicitHeight
                            OptimizePanel {
                                id: panel
                                objectName: "optimizePanel"
                                appState: root.appState
                                anchors.left: parent.left
                                anchors.right: parent.right
                            }
                        }
                    }
                }
            }
        }

        SelectionBar {
            objectName: "selectionBar"
            model: root.page.bar
            Layout.fillWidth: true
        }
    }

    // Tab and the lists' arrows scroll the page to what they reach.
    FocusInView {
        flickable: scroll.contentItem
    }

    SheetDialog {
        objectName: "emptyTrashDialog"
        title: root.page.emptyTrashTitle
        message: "This can't be undone, and History can no longer put these files back."
        acceptText: root.page.emptyTrashButton
        rejectText: "Cancel"
        destructive: true
        shown: root.page.confirmEmpty
        onAccepted: root.page.emptyTrash()
        onRejected: root.page.confirmEmpty = false

        // Every entry that goes, before anything does.
        ListView {
            objectName: "emptyTrashList"
            width: parent.width
            implicitHeight: Math.min(contentHeight, 220)
            clip: true
            model: root.page.emptyTrashFiles
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: RowLayout {
                id: entryRow
                required property var modelData
                width: ListView.view.width
                spacing: 8
                Label {
                    objectName: "emptyTrashName"
                    text: entryRow.modelData.name
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.text
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label {
                    text: entryRow.modelData.sizeText
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryText
                    Layout.rightMargin: 14
                }
            }
        }
    }
}

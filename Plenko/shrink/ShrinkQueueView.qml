pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The job table of a shrink page: the toolbar (Add Files…, the page's own controls, Compare,
// Remove, Clear Ended, Stop or Shrink), the empty state or the table, and the footer of
// totals; files dropped anywhere on it are queued. The Photos confirmation and the comparison
// open over it. Everything it shows and does goes through ShrinkQueueModel.
Item {
    id: root

    required property AppState appState
    // "media" or "docs": the engine whose queue the table shows.
    property string kind: "media"
    property string emptyTitle
    property string emptyText
    property string pickMessage
    property bool canCompare: false
    // The page's own toolbar controls, placed right after "Add Files…".
    default property alias controls: pageControls.data
    readonly property alias model: queue
    // Below this width the toolbar's symbol buttons drop their texts.
    readonly property bool compact: width < 820

    ShrinkQueueModel {
        id: queue
        appState: root.appState
        engine: root.kind === "docs" ? AppServices.shrinkDocs : AppServices.shrinkMedia
        canCompare: root.canCompare
    }

    // The launch switches are read each time the view is shown.
    Component.onCompleted: queue.applyLaunchSwitches()

    FilePicker {
        id: fileDialog
        objectName: "addFilesPicker"
        title: root.pickMessage
        mode: "openFiles"
        nameFilters: queue.nameFilters
        onAccepted: queue.addChosen(selectedFiles)
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: queue.shrinkEnabled
        onActivated: queue.startOrConfirm()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "queueToolbar"
            spacing: 10
            // Never wider than the page: the table and footer keep the window's width.
            Layout.minimumWidth: 0
            clip: true
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8

            SymbolButton {
                objectName: "addFilesButton"
                text: "Add Files…"
                symbol: "plus"
                compact: root.compact
                onClicked: fileDialog.open()
            }
            RowLayout {
                id: pageControls
                spacing: 10
            }
            Item { Layout.fillWidth: true }
            SymbolButton {
                objectName: "compareButton"
                visible: root.canCompare
                enabled: queue.compareEnabled
                text: "Compare"
                symbol: "rectangle.split.2x1"
                compact: root.compact
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Before and after for the selected file. Not shrunk yet? Previews it with the current settings."
                onClicked: queue.compareFocused()
            }
            // Its place is kept while it is hidden, so that a selection moves no button
            // under the pointer.
            Item {
                implicitWidth: removeButton.implicitWidth
                implicitHeight: removeButton.implicitHeight
                Button {
                    id: removeButton
                    objectName: "removeButton"
                    anchors.fill: parent
                    visible: queue.removeShown
                    text: "Remove"
                    font: Theme.body
                    onClicked: queue.removeSelected()
                }
            }
            // Every row that is not waiting goes: done, skipped, stopped or failed.
            Button {
                objectName: "clearButton"
                enabled: queue.clearEnabled
                text: "Clear Ended"
                font: Theme.body
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Removes the files that are done, skipped, stopped or failed. Waiting files stay."
                onClicked: queue.clearFinished()
            }
            // Stop and Shrink share one place, as wide as the wider of them.
            Item {
                implicitWidth: Math.max(stopButton.implicitWidth, shrinkButton.implicitWidth)
                implicitHeight: Math.max(stopButton.implicitHeight, shrinkButton.implicitHeight)
                SymbolButton {
                    id: stopButton
                    objectName: "stopButton"
                    anchors.fill: parent
                    visible: queue.running
                    text: "Stop"
                    symbol: "stop.fill"
                    onClicked: queue.stop()
                }
                SymbolButton {
                    id: shrinkButton
                    objectName: "shrinkButton"
                    anchors.fill: parent
                    visible: !queue.running
                    enabled: queue.shrinkEnabled
                    highlighted: true
                    // The style's highlighted button is a faint tint that white text cannot be
                    // read on; from a darker accent the style's lighter gradient ends near the
                    // accent itself.
                    palette.button: enabled ? Qt.darker(Theme.accent, 1.4) : root.palette.button
                    text: "Shrink"
                    symbol: "arrow.down.right.and.arrow.up.left"
                    onClicked: queue.startOrConfirm()
                }
            }
        }

        Divider {}

        EmptyStateView {
            objectName: "emptyQueue"
            visible: queue.isEmpty
            title: root.emptyTitle
            description: root.emptyText
            icon: "arrow.down.right.and.arrow.up.left"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        ShrinkQueueTable {
            objectName: "queueTable"
            visible: !queue.isEmpty
            queue: queue
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Divider {}

        Rectangle {
            objectName: "queueFooter"
            color: Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.03)
            implicitHeight: footerRow.implicitHeight + 16
            Layout.fillWidth: true

            RowLayout {
                id: footerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 6
                FooterText { objectName: "footerTotal"; text: queue.footerTotal; color: Theme.text }
                FooterText { objectName: "footerWaiting"; visible: text !== ""; text: queue.footerWaiting }
                FooterText {
                    objectName: "footerOutput"
                    text: queue.footerOutput
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 40
                }
                SymbolIcon {
                    visible: queue.footerSaved !== ""
                    name: "arrow.down.circle.fill"
                    color: Theme.green
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                FooterText {
                    objectName: "footerSaved"
                    visible: text !== ""
                    text: queue.footerSaved
                    color: Theme.green
                    font.weight: Font.Medium
                }
                FooterText {
                    objectName: "footerCopies"
                    visible: text !== ""
                    text: queue.footerCopies
                }
            }
        }
    }

    // Drop highlight: a dashed accent outline while files are dragged over the view.
    Canvas {
        id: dropOutline
        anchors.fill: parent
        anchors.margins: 8
        visible: drop.containsDrag
        onVisibleChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = Theme.accent
            ctx.lineWidth = 3
            ctx.setLineDash([8 / 3, 8 / 3])
            const r = 12, w = width - 3, h = height - 3
            ctx.beginPath()
            ctx.roundedRect(1.5, 1.5, w, h, r, r)
            ctx.stroke()
        }
    }

    DropArea {
        id: drop
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: dropEvent => {
            dropEvent.accept(Qt.CopyAction)
            queue.addDropped(dropEvent.urls)
        }
    }

    SheetDialog {
        objectName: "photosConfirm"
        shown: queue.confirmPhotos
        title: queue.confirmTitle
        message: queue.confirmMessage
        acceptText: "Shrink in Photos"
        rejectText: "Cancel"
        onAccepted: queue.confirmAnswered(true)
        onRejected: queue.confirmAnswered(false)
    }

    CompareView {
        objectName: "compareSheet"
        appState: root.appState
        target: queue.compareTarget
        shown: queue.compareOpen
        onDone: queue.closeCompare()
    }

    component Divider: Rectangle {
        color: Theme.separator
        implicitHeight: 1
        Layout.fillWidth: true
    }

    component FooterText: Label {
        textFormat: Text.PlainText
        font: Theme.callout
        color: Theme.secondaryText
    }
}

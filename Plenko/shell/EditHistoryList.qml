pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Shrunk tab: every shrink batch, newest first, each opening to show its files with
// before and after; Undo All per batch and Undo per file. A placeholder while there is none.
Item {
    id: root

    required property EditHistoryModel model
    required property HistoryModel history

    EmptyStateView {
        objectName: "shrunkPlaceholder"
        anchors.fill: parent
        visible: root.model.isEmpty
        title: "No compressions yet"
        icon: "arrow.down.right.and.arrow.up.left"
        description: "Photos and videos you shrink are listed here with before and after, and can be undone."
    }

    ListView {
        id: list
        objectName: "editList"
        anchors.fill: parent
        visible: !root.model.isEmpty
        clip: true
        model: root.model
        topMargin: 6
        bottomMargin: 6
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: row
            required property int index
            required property bool isBatch
            required property string batch
            required property bool isOpen
            required property string title
            required property string detail
            required property string saved
            required property string copies
            required property bool isUndone
            required property string undoHelp
            required property bool isBusy
            required property string name
            required property string outputName
            required property string percent
            required property string itemDetail
            required property string status
            required property string beforePath
            required property string afterPath
            required property string beforeSize
            required property string afterSize
            required property string action
            required property bool canUndo
            required property string revealOutputText
            required property string revealOriginalText

            width: list.width
            height: isBatch ? batchRow.implicitHeight : editRow.implicitHeight

            EditBatchRow {
                id: batchRow
                visible: row.isBatch
                anchors.fill: parent
                isOpen: row.isOpen
                title: row.title
                detail: row.detail
                saved: row.saved
                copies: row.copies
                isUndone: row.isUndone
                undoHelp: row.undoHelp
                isBusy: row.isBusy
                onToggled: root.model.toggle(row.batch)
                onUndoAll: root.model.undoBatch(row.batch)
            }
            EditRow {
                id: editRow
                visible: !row.isBatch
                anchors.fill: parent
                name: row.name
                outputName: row.outputName
                percent: row.percent
                detail: row.itemDetail
                status: row.status
                beforePath: row.beforePath
                afterPath: row.afterPath
                beforeSize: row.beforeSize
                afterSize: row.afterSize
                action: row.action
                isUndone: row.isUndone
                canUndo: row.canUndo && !row.isBusy
                undoHelp: row.undoHelp
                revealOutputText: row.revealOutputText
                revealOriginalText: row.revealOriginalText
                onActionPressed: root.history.quickLook(root.model.quickLookPaths(row.index),
                                                        root.model.quickLookCurrent(row.index))
                onPreviewOpened: path => root.history.quickLook([path], "")
                onUndo: root.model.undoRow(row.index)
                onRevealOutput: row.revealOutputText === "Open Photos" ? root.history.openPhotos()
                                                                        : root.history.reveal(root.model.outputPath(row.index))
                onRevealOriginal: root.history.reveal(root.model.originalNowPath(row.index))
                onCopyPath: root.history.copyPath(root.model.outputPath(row.index))
            }
        }
    }
}

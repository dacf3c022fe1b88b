pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Trash tab: every batch Plenko moved to the Trash, newest first, each opening to show
// its items, with Put Back per batch; a spinner until the log first answers, a placeholder
// while it is empty.
Item {
    id: root

    required property TrashHistoryModel model

    Spinner {
        objectName: "trashReading"
        anchors.centerIn: parent
        running: visible
        visible: root.model.reading
    }

    EmptyStateView {
        objectName: "trashPlaceholder"
        anchors.fill: parent
        visible: root.model.isEmpty
        title: "Nothing trashed yet"
        icon: "trash.slash"
        description: "Everything you move to the Trash from Plenko is listed here and can be put back."
    }

    ListView {
        id: list
        objectName: "trashList"
        anchors.fill: parent
        visible: !root.model.isEmpty && !root.model.reading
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
            required property var samples
            required property bool isRestored
            required property bool isBusy
            required property string icon
            required property string pathText
            required property string sizeText

            width: list.width
            height: isBatch ? batchRow.implicitHeight : itemRow.implicitHeight

            TrashBatchRow {
                id: batchRow
                visible: row.isBatch
                anchors.fill: parent
                isOpen: row.isOpen
                title: row.title
                detail: row.detail
                samples: row.samples
                isRestored: row.isRestored
                isBusy: row.isBusy
                onToggled: root.model.toggle(row.batch)
                onPutBack: root.model.putBack(row.batch)
            }
            TrashItemRow {
                id: itemRow
                visible: !row.isBatch
                anchors.fill: parent
                icon: row.icon
                isRestored: row.isRestored
                pathText: row.pathText
                sizeText: row.sizeText
            }
        }
    }
}

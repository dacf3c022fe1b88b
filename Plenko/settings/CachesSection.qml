pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Data tab's storage overview: the previews, the core's four result tables with their
// stale entries, the index file and the downloaded models, each with its size and a way to
// clear it. Everything cleared is worked out again when needed. Numbers and rules come from
// CachesModel, which refreshes when the section appears and at every new revision.
ColumnLayout {
    id: root

    required property CachesModel caches
    property bool confirmingAll: false
    property bool confirmingModel: false

    spacing: 16
    Component.onCompleted: caches.refresh()

    FormSection {
        title: "Caches"
        Layout.fillWidth: true

        CacheRow {
            objectName: "previewsRow"
            title: "Previews"
            caption: "Thumbnails for grids and lists"
            detail: root.caches.previewsDetail
            canClear: !root.caches.working
            onCleared: root.caches.clear("previews")
        }
        Repeater {
            model: root.caches.rows
            CacheRow {
                required property var modelData
                objectName: "cacheRow"
                title: modelData.title
                caption: modelData.caption
                detail: modelData.detail
                canClear: modelData.canClear
                onCleared: root.caches.clear(modelData.what)
            }
        }
        RowLayout {
            visible: root.caches.hasStats
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "staleText"
                text: root.caches.staleText
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
            Button {
                objectName: "removeStale"
                text: "Remove Stale Entries"
                enabled: root.caches.canRemoveStale
                onClicked: root.caches.clear("stale")
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Index database"
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
            }
            Label {
                objectName: "indexSize"
                text: root.caches.indexText
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
            Button {
                objectName: "clearAll"
                text: "Clear All Caches…"
                enabled: !root.caches.working
                onClicked: root.confirmingAll = true
            }
        }
        Label {
            text: "Clearing is safe. Results are worked out again when needed, and your files are never touched."
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    FormSection {
        title: "Downloaded models"
        Layout.fillWidth: true
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Ilvo"
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
            }
            Label {
                objectName: "modelsText"
                text: root.caches.modelsText
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
            Button {
                objectName: "removeModel"
                visible: root.caches.modelInstalled
                text: "Remove…"
                enabled: !root.caches.modelBusy
                onClicked: root.confirmingModel = true
            }
        }
    }

    SheetDialog {
        id: confirmAll
        shown: root.confirmingAll
        objectName: "confirmClearAll"
        title: "Clear all caches?"
        message: "Previews, photo analysis, fingerprints, Ilvo answers and duplicate hashes are deleted and rebuilt as needed. The next scan and photo analysis will take longer."
        acceptText: "Clear All Caches"
        rejectText: "Cancel"
        destructive: true
        onAccepted: {
            root.confirmingAll = false
            root.caches.clear("all")
        }
        onRejected: root.confirmingAll = false
    }

    SheetDialog {
        shown: root.confirmingModel
        objectName: "confirmRemoveModel"
        title: "Remove Ilvo?"
        message: "Frees the disk space. Answers already saved stay until you clear them; you can install it again in Settings."
        acceptText: "Remove"
        rejectText: "Cancel"
        destructive: true
        onAccepted: {
            root.confirmingModel = false
            root.caches.removeModel()
        }
        onRejected: root.confirmingModel = false
    }

    component CacheRow: RowLayout {
        id: row
        property string title
        property string caption
        property string detail
        property bool canClear
        signal cleared()
        spacing: 8
        Layout.fillWidth: true
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Label {
                text: row.title
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
            }
            Label {
                text: row.caption
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "cacheDetail"
            text: row.detail
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
        }
        Button {
            objectName: "cacheClear"
            text: "Clear"
            enabled: row.canClear
            onClicked: row.cleared()
        }
    }
}

import QtQuick
import QtQuick.Controls
import Plenko

// A file or folder picker that opens on any desktop. The Qt Quick dialog behind it is made on
// the first open, from FilePickerFile.qml or FilePickerFolder.qml: where the desktop offers no
// native dialog, Qt Quick builds its own from modules that a system may lack, and a view that
// imported the dialogs itself would fail to load or crash on the first open. Here a dialog
// that cannot be made shows a message saying what is missing, and the view goes on working.
// Its properties and signals are those of the Qt Quick dialogs; set them before open().
Item {
    id: root

    // "openFile", "openFiles", "saveFile" or "folder".
    property string mode: "openFile"
    property string title
    property var nameFilters: []
    property string defaultSuffix
    property url currentFolder
    // The file proposed (saving) and then the one chosen; all chosen files; the chosen folder.
    property url selectedFile
    property var selectedFiles: []
    property url selectedFolder
    // The dialog, once opened; null before, and when it could not be made.
    readonly property alias dialog: holder.dialog
    // Why no dialog could be made; empty until that happens.
    readonly property alias failure: holder.failure

    signal accepted()
    signal rejected()

    function open() {
        if (!holder.dialog && holder.failure === "") holder.make()
        if (!holder.dialog) {
            holder.failureShown = true
            return
        }
        const d = holder.dialog
        d.title = root.title
        if (root.currentFolder.toString() !== "") d.currentFolder = root.currentFolder
        if (root.mode !== "folder") {
            d.nameFilters = root.nameFilters
            d.defaultSuffix = root.defaultSuffix
            if (root.selectedFile.toString() !== "") d.selectedFile = root.selectedFile
        }
        d.open()
        holder.readableRows()
    }

    function close() {
        if (holder.dialog) holder.dialog.close()
    }

    // Takes no room in a layout.
    visible: false
    width: 0
    height: 0

    QtObject {
        id: holder
        property QtObject dialog: null
        property string failure: ""
        property bool failureShown: false

        // Qt Quick's own dialogs draw their current row in a pale tint of the highlight and the
        // row's name in the highlighted text colour, white on near white: the rows of their
        // lists (the file dialog's and the folder dialog's, whose list has a name of its own),
        // each as it is made, take the text colour for it instead.
        property var tintedLists: []
        function readableRows() {
            const overlay = root.Overlay.overlay
            if (!overlay) return
            const found = dialogLists(overlay, [])
            for (let i = 0; i < found.length; ++i) {
                if (tintedLists.indexOf(found[i]) >= 0) continue
                tintedLists = tintedLists.concat([found[i]])
                found[i].contentItem.childrenChanged.connect(tintRows)
            }
            tintRows()
        }
        // Called by the lists' signals too, where only ids are in scope, and by a list that
        // outlives the picker (holder gone) as its rows go.
        function tintRows() {
            if (!holder) return
            const lists = holder.tintedLists
            for (let l = 0; l < lists.length; ++l) {
                const list = lists[l]
                const rows = list && list.contentItem ? list.contentItem.children : []
                for (let i = 0; i < rows.length; ++i)
                    if (rows[i].palette !== undefined) rows[i].palette.highlightedText = Theme.text
            }
        }
        function dialogLists(item, found) {
            if (item.objectName === "fileDialogListView" || item.objectName === "folderDialogListView")
                found.push(item)
            for (let i = 0; i < item.children.length; ++i) dialogLists(item.children[i], found)
            return found
        }

        function make() {
            const file = root.mode === "folder" ? "FilePickerFolder.qml" : "FilePickerFile.qml"
            const component = Qt.createComponent(file)
            const made = component.status === Component.Ready
                       ? component.createObject(root, root.mode === "folder" ? {} : { mode: root.mode }) : null
            if (!made) {
                failure = component.status === Component.Error ? component.errorString() : "the dialog was not made"
                console.warn("The file picker cannot open: " + failure)
                return
            }
            made.accepted.connect(() => {
                if (root.mode === "folder") {
                    root.selectedFolder = made.selectedFolder
                } else {
                    root.selectedFile = made.selectedFile
                    root.selectedFiles = made.selectedFiles
                }
                root.accepted()
            })
            made.rejected.connect(() => root.rejected())
            dialog = made
        }
    }

    SheetDialog {
        id: failureAlert
        objectName: "pickerFailure"
        shown: holder.failureShown
        title: root.mode === "folder" ? "Folders can't be chosen here" : "Files can't be chosen here"
        message: "The file dialogs of Qt Quick are missing. Install the packages qml6-module-qtquick-dialogs and qml6-module-qt-labs-folderlistmodel, then open Plenko again."
        acceptText: "OK"
        onAccepted: holder.failureShown = false
        onRejected: holder.failureShown = false
    }
}

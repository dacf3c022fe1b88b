import QtQuick
import QtQuick.Dialogs
// Qt Quick's own file dialog, used where the desktop has no native one, is built from this
// module; importing it here makes its absence this file's error (FilePicker.qml reports it)
// rather than a crash inside the dialog.
import Qt.labs.folderlistmodel as FolderListCheck

// The file dialog FilePicker.qml makes: one file, several, or a file to save.
FileDialog {
    // "openFile", "openFiles" or "saveFile".
    property string mode: "openFile"

    objectName: "pickerDialog"
    fileMode: mode === "saveFile" ? FileDialog.SaveFile : mode === "openFiles" ? FileDialog.OpenFiles : FileDialog.OpenFile
}

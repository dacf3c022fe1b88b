import QtQuick
import QtQuick.Dialogs
// Qt Quick's own folder dialog, used where the desktop has no native one, is built from this
// module; importing it here makes its absence this file's error (FilePicker.qml reports it)
// rather than a crash inside the dialog.
import Qt.labs.folderlistmodel as FolderListCheck

// The folder dialog FilePicker.qml makes.
FolderDialog {
    objectName: "pickerDialog"
}

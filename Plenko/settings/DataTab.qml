import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window's "Data" tab: the CSV exports and where the index lives, with its
// reveal in the file manager. The exports run as jobs; their outcome shows in the toast or
// the alert of the main window.
ScrollView {
    id: root

    property DataSettings dataSettings: null
    property CachesModel caches: null

    objectName: "dataTab"
    clip: true
    contentWidth: availableWidth

    Connections {
        target: root.dataSettings
        function onChooseFile(what, proposedPath) {
            saveDialog.what = what
            saveDialog.currentFolder = root.dataSettings.fileUrl(proposedPath.substring(0, proposedPath.lastIndexOf("/")))
            saveDialog.selectedFile = root.dataSettings.fileUrl(proposedPath)
            saveDialog.open()
        }
    }

    FilePicker {
        id: saveDialog
        objectName: "exportPicker"
        property string what
        title: "Export as CSV"
        mode: "saveFile"
        nameFilters: ["CSV files (*.csv)"]
        defaultSuffix: "csv"
        onAccepted: {
            const path = root.dataSettings.localPath(selectedFile)
            if (path.length > 0) root.dataSettings.exportTo(what, path)
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 16

        FormSection {
            title: "Export"
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Repeater {
                model: [
                    { text: "Export all files as CSV…", what: "files" },
                    { text: "Export Clean Up suggestions as CSV…", what: "candidates" },
                    { text: "Export identical files as CSV…", what: "dups" }
                ]
                Button {
                    required property var modelData
                    objectName: "export-" + modelData.what
                    text: modelData.text
                    enabled: root.dataSettings !== null
                    onClicked: root.dataSettings.exportCsv(modelData.what)
                }
            }
        }

        Loader {
            active: root.caches !== null
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            sourceComponent: Component {
                CachesSection { caches: root.caches }
            }
        }

        FormSection {
            title: "Storage"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Label {
                    text: "Index"
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.text
                }
                Label {
                    objectName: "indexPath"
                    text: root.dataSettings ? root.dataSettings.indexDisplay : ""
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryText
                    elide: Text.ElideMiddle
                    horizontalAlignment: Text.AlignRight
                    Layout.fillWidth: true
                }
            }
            Button {
                objectName: "revealIndex"
                text: "Show Index in File Manager"
                enabled: root.dataSettings !== null
                onClicked: root.dataSettings.revealIndex()
            }
        }
    }
}

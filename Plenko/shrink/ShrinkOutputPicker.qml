pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// Where shrunk files go, for either shrink settings model: the three choices, the folder row
// while "Save to a folder" is chosen and the Trash note while "Replace" is.
ColumnLayout {
    id: root

    property QtObject settings
    readonly property alias model: picker

    spacing: 6

    ShrinkOutputModel {
        id: picker
        settings: root.settings
    }

    FilePicker {
        id: folderDialog
        objectName: "outputFolderPicker"
        mode: "folder"
        currentFolder: picker.folderUrl
        onAccepted: picker.chooseFolder(selectedFolder)
    }

    Repeater {
        model: ["Save next to the original", "Replace original (moves it to Trash)", "Save to a folder"]
        RadioButton {
            required property string modelData
            required property int index
            objectName: "outputChoice"
            text: modelData
            font: Theme.body
            checked: picker.output === index
            padding: 0
            onClicked: picker.output = index
        }
    }

    RowLayout {
        objectName: "folderRow"
        visible: picker.output === 2
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Label {
            objectName: "folderText"
            text: picker.folderText
            textFormat: Text.PlainText
            font: Theme.body
            color: picker.folderChosen ? Theme.secondaryText : Theme.orange
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
        Button {
            objectName: "chooseFolderButton"
            text: "Choose…"
            onClicked: folderDialog.open()
        }
    }

    RowLayout {
        objectName: "replaceNote"
        visible: picker.output === 1
        spacing: 4
        Layout.fillWidth: true
        Layout.leftMargin: 24
        SymbolIcon {
            name: "arrow.uturn.backward"
            color: Theme.secondaryText
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
        }
        Label {
            text: "Originals go to the Trash and can be put back from History."
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}

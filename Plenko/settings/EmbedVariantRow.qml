pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One meaning-model variant of the Search & AI tab: its title, detail and size, and the
// controls its state gives it (a spinner while downloading; In use and Delete; Download;
// Installed, Use and Delete; or Use).
ColumnLayout {
    id: root

    required property var modelData
    required property SearchAISettingsModel settings
    readonly property string controls: modelData.controls

    objectName: "variantRow"
    spacing: 10

    Rectangle {
        color: Theme.separator
        Layout.fillWidth: true
        Layout.preferredHeight: 1
    }
    RowLayout {
        spacing: 10
        Layout.fillWidth: true

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Label {
                objectName: "variantTitle"
                text: root.modelData.title
                textFormat: Text.PlainText
                color: Theme.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "variantSubtitle"
                text: root.modelData.subtitle
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        ProgressRing {
            objectName: "variantSpinner"
            visible: root.controls === "spinner"
            indeterminate: true
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            objectName: "variantState"
            visible: root.controls === "inUse" || root.controls === "installed"
            text: root.controls === "inUse" ? "In use" : "Installed"
            textFormat: Text.PlainText
            font.pointSize: Theme.caption.pointSize
            font.weight: root.controls === "inUse" ? Font.DemiBold : Font.Normal
            color: root.controls === "inUse" ? Theme.green : Theme.secondaryText
        }
        Button {
            objectName: "variantDownload"
            visible: root.controls === "download"
            enabled: root.modelData.enabled
            text: "Download"
            onClicked: root.settings.download()
        }
        Button {
            objectName: "variantUse"
            visible: root.controls === "installed" || root.controls === "use"
            enabled: root.modelData.enabled
            text: "Use"
            onClicked: root.settings.use(root.modelData.id)
        }
        Button {
            objectName: "variantDelete"
            visible: root.controls === "inUse" || root.controls === "installed"
            enabled: root.modelData.enabled
            text: "Delete"
            onClicked: root.settings.remove(root.modelData.id)
        }
    }
}

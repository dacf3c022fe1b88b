import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The compare sheet's footer: the card of each side with an arrow between them, then either
// the file buttons (a finished result) or the preview controls (quality, "Settings changed",
// Update Preview).
Rectangle {
    id: root

    required property CompareModel model

    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.03)
    implicitHeight: row.implicitHeight + 28

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 16

        CompareCard {
            objectName: "firstCard"
            card: root.model.firstCard
            Layout.minimumWidth: 170
            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        }
        SymbolIcon {
            objectName: "cardArrow"
            name: root.model.arrowSymbol
            color: Theme.secondaryText
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.topMargin: 22
            Layout.alignment: Qt.AlignTop
        }
        CompareCard {
            objectName: "secondCard"
            card: root.model.secondCard
            Layout.minimumWidth: 170
            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }

        ColumnLayout {
            objectName: "fileButtons"
            visible: root.model.fileButtonsShown
            spacing: 6
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            Button {
                objectName: "showInFileManager"
                text: "Show in File Manager"
                font: Theme.body
                Layout.alignment: Qt.AlignRight
                onClicked: root.model.revealResult()
            }
            Button {
                objectName: "quickLookBoth"
                text: "Open Both in Quick Look"
                font: Theme.body
                Layout.alignment: Qt.AlignRight
                onClicked: root.model.quickLookBoth()
            }
        }

        ColumnLayout {
            objectName: "previewControls"
            visible: root.model.previewControlsShown
            spacing: 8
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignTop | Qt.AlignRight

            QualityField {
                objectName: "videoQuality"
                visible: root.model.videoQualityShown
                title: "Quality"
                value: root.model.videoQuality
                onEdited: value => root.model.videoQuality = value
                Layout.preferredWidth: 300
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignRight
            }
            Label {
                objectName: "rateName"
                visible: text !== ""
                text: root.model.rateName
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                Layout.alignment: Qt.AlignRight
            }
            CheckBox {
                objectName: "losslessBox"
                visible: root.model.losslessShown
                text: "Lossless"
                font: Theme.body
                checked: root.model.lossless
                onToggled: root.model.lossless = checked
                Layout.alignment: Qt.AlignRight
            }
            QualityField {
                objectName: "photoQuality"
                visible: root.model.qualityShown
                title: "Quality"
                value: root.model.quality
                onEdited: value => root.model.quality = value
                Layout.preferredWidth: 300
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignRight
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignRight
                Label {
                    objectName: "settingsChanged"
                    visible: root.model.settingsChanged
                    text: "Settings changed"
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignVCenter
                }
                Button {
                    objectName: "updatePreview"
                    text: "Update Preview"
                    font: Theme.body
                    highlighted: true
                    enabled: root.model.updateEnabled
                    onClicked: root.model.updatePreview()
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Search & AI tab's photo-understanding section: what photo analysis does, whether the
// meaning model's Photos part reads the pictures too, the counts of what was looked at and
// found, the run after each scan, and Look at Photos Now or the running pass with Stop.
ColumnLayout {
    id: root

    required property SearchAISettingsModel settings

    objectName: "photoSection"
    spacing: 6

    FormSection {
        title: "Photo understanding (built-in)"
        Layout.fillWidth: true

        Label {
            text: "Plenko looks at each photo and a frame of each video, on this computer, so suggestions and Memories go by what a picture shows (people, pets, trips), not just its file name. Screenshots, receipts and documents are recognised and left out of Memories. Nothing leaves your computer."
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        LabeledRow {
            title: "Photo analysis"
            Value { text: "Built in: faces, scene labels" }
        }
        LabeledRow {
            title: "Memories and photo search"
            Value {
                objectName: "photosPartText"
                visible: root.settings.photosPartKind === "on" || root.settings.photosPartKind === "downloading"
                text: root.settings.photosPartText
            }
            Button {
                objectName: "photosPartButton"
                visible: !(root.settings.photosPartKind === "on" || root.settings.photosPartKind === "downloading")
                text: root.settings.photosPartText
                onClicked: root.settings.installPhotosPart()
            }
        }
        LabeledRow {
            objectName: "lookedAtRow"
            visible: root.settings.hasPhotoStats
            title: "Looked at"
            Value { objectName: "lookedAtText"; text: root.settings.lookedAtText }
        }
        LabeledRow {
            objectName: "foundRow"
            visible: root.settings.hasPhotoStats
            title: "Found"
            Value { objectName: "foundText"; text: root.settings.foundText }
        }
        FormCaption {
            objectName: "unreadText"
            visible: text !== ""
            text: root.settings.unreadText
        }
        Switch {
            objectName: "visionAutoSwitch"
            text: "Look at new photos after each scan"
            checked: root.settings.visionAuto
            padding: 0
            onToggled: root.settings.visionAuto = checked
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            ProgressBar {
                objectName: "photosProgress"
                visible: root.settings.analyzerWorking
                from: 0
                to: 1
                value: root.settings.analyzerProgress
                Layout.preferredWidth: 160
            }
            Value {
                objectName: "photosProgressText"
                visible: root.settings.analyzerWorking
                text: root.settings.analyzerText
            }
            Button {
                objectName: "stopPhotosButton"
                visible: root.settings.analyzerWorking
                text: "Stop"
                onClicked: root.settings.stopPhotos()
            }
            Button {
                objectName: "lookAtPhotosButton"
                visible: !root.settings.analyzerWorking
                text: "Look at Photos Now"
                onClicked: root.settings.lookAtPhotos()
            }
            Item { Layout.fillWidth: true }
        }
    }
    FormCaption {
        text: "Photo analysis needs no download. Telling memories from screenshots and receipts, the finer tags, and searching photos by description need the Photos part of the meaning model."
        Layout.leftMargin: 4
    }

    component Value: Label {
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryText
        elide: Text.ElideRight
    }
}

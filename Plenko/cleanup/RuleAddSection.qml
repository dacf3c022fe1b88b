pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The "Add a rule" section of the rules editor: the "Match by" picker while meaning rules can
// be made, then the pattern form or the meaning form with its strictness and preview.
FormSection {
    id: root

    required property RulesModel model

    title: "Add a rule"

    SegmentedPicker {
        objectName: "matchByPicker"
        visible: root.model.showsModePicker
        options: [{ key: "pattern", title: "Pattern" }, { key: "description", title: "Description" }]
        current: root.model.addMode
        onChosen: key => root.model.addMode = key
        Layout.fillWidth: true
    }

    // --- pattern form
    ColumnLayout {
        objectName: "patternForm"
        visible: !root.model.descMode
        spacing: 8
        Layout.fillWidth: true

        SegmentedPicker {
            objectName: "kindPicker"
            options: root.model.kinds
            current: root.model.kind
            onChosen: key => root.model.kind = key
            Layout.fillWidth: true
        }
        Label {
            objectName: "kindExplanation"
            text: root.model.kindExplanation
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        // The labels stand above their fields, so that the pattern field is wide enough for
        // its whole prompt beside the folder button in the settings window's fixed width.
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Label {
                text: "Pattern"
                textFormat: Text.PlainText
                color: Theme.text
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                TextField {
                    objectName: "patternField"
                    text: root.model.pattern
                    placeholderText: "~/Projects   or   *.psd   or   node_modules   or   ~/Downloads/*.zip"
                    onTextEdited: root.model.pattern = text
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "chooseFolder"
                    text: "Choose Folder…"
                    onClicked: folderDialog.open()
                }
            }
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Label {
                text: "Note (optional)"
                textFormat: Text.PlainText
                color: Theme.text
            }
            TextField {
                objectName: "noteField"
                text: root.model.note
                onTextEdited: root.model.note = text
                Layout.fillWidth: true
            }
        }
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Label {
                objectName: "patternHelp"
                // Our own text with two code spans; nothing of the user's goes into it.
                text: "Paths starting with / or ~ match that folder and everything in it. Other patterns (like `*.dmg` or `node_modules`) match any file or folder name."
                textFormat: Text.MarkdownText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                objectName: "addPattern"
                text: "Add"
                highlighted: true
                enabled: root.model.canAddPattern
                onClicked: root.model.addPattern()
            }
        }
    }

    // --- meaning form
    ColumnLayout {
        objectName: "meaningForm"
        visible: root.model.descMode
        spacing: 8
        Layout.fillWidth: true

        SegmentedPicker {
            objectName: "semanticKindPicker"
            options: root.model.semanticKinds
            current: root.model.semanticKind
            onChosen: key => root.model.semanticKind = key
            Layout.fillWidth: true
        }
        Label {
            objectName: "semanticExplanation"
            text: root.model.semanticExplanation
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Describe the files"
                textFormat: Text.PlainText
                color: Theme.text
                Layout.preferredWidth: 104
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
            }
            TextArea {
                id: meaningField
                objectName: "meaningField"
                text: root.model.meaning
                placeholderText: "e.g. old tax returns and receipts"
                wrapMode: TextEdit.Wrap
                background: Rectangle {
                    radius: 2
                    color: Theme.base
                    border.color: meaningField.activeFocus ? Theme.accent : Theme.popoverBorder
                }
                // One line at first, growing up to three.
                readonly property real lineHeight: fontMetrics.lineSpacing
                Layout.preferredHeight: Math.min(Math.max(contentHeight, lineHeight), 3 * lineHeight)
                                        + topPadding + bottomPadding
                onTextChanged: if (text !== root.model.meaning) root.model.meaning = text
                Layout.fillWidth: true
                FontMetrics { id: fontMetrics; font: meaningField.font }
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Strictness"
                textFormat: Text.PlainText
                color: Theme.text
                Layout.preferredWidth: 104
            }
            Slider {
                objectName: "strictnessSlider"
                from: 0
                to: 1
                value: root.model.strictness
                onMoved: root.model.strictness = value
                Layout.fillWidth: true
            }
            Label {
                objectName: "strictnessWord"
                text: root.model.strictnessWord
                textFormat: Text.PlainText
                color: Theme.secondaryText
                Layout.preferredWidth: 64
            }
        }
        ColumnLayout {
            objectName: "preview"
            visible: root.model.hasPreview
            spacing: 3
            Layout.fillWidth: true
            Layout.leftMargin: 112
            Label {
                objectName: "previewTitle"
                text: root.model.previewTitle
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.text
            }
            Repeater {
                model: root.model.previewNames
                Label {
                    required property string modelData
                    text: modelData
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
        }
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Label {
                text: "Files that stand out as close to the description, compared with everything else indexed, get the rule. Higher strictness needs a clearer match, so fewer files. Only indexed files are matched."
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                objectName: "addMeaning"
                text: "Add"
                highlighted: true
                enabled: root.model.canAddMeaning
                onClicked: root.model.addMeaning()
            }
        }
    }

    FilePicker {
        id: folderDialog
        objectName: "ruleFolderPicker"
        mode: "folder"
        title: "Choose Folder"
        onAccepted: root.model.choosePath(selectedFolder)
    }
}

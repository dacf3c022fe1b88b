pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Search & AI tab's "What to index": only or everything except the listed types, one
// switch per extension group the core offers, and other extensions typed in. Every change is
// written to the index 0.6 s after the last one.
ColumnLayout {
    id: root

    required property SearchAISettingsModel settings

    objectName: "scopeSection"
    spacing: 6

    FormSection {
        title: "What to index"
        Layout.fillWidth: true

        LabeledRow {
            title: "Files"
            SegmentedPicker {
                objectName: "scopeModePicker"
                options: [{ key: "only", title: "Only these types" },
                          { key: "except", title: "Everything except these types" }]
                current: root.settings.scopeMode
                onChosen: key => root.settings.scopeMode = key
                Layout.preferredWidth: 400
            }
        }
        Repeater {
            model: root.settings.scopeGroups
            RowLayout {
                id: group

                required property var modelData

                objectName: "scopeGroup"
                spacing: 10
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Label {
                        objectName: "scopeGroupTitle"
                        text: group.modelData.title
                        textFormat: Text.PlainText
                        color: Theme.text
                        Layout.fillWidth: true
                    }
                    Label {
                        text: group.modelData.exts
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.secondaryText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                Switch {
                    objectName: "scopeGroupSwitch"
                    checked: group.modelData.on
                    padding: 0
                    onToggled: root.settings.setGroup(group.modelData.name, checked)
                }
            }
        }
        LabeledRow {
            title: "Other extensions"
            TextField {
                objectName: "scopeOtherField"
                text: root.settings.scopeOther
                placeholderText: "e.g. psd, epub"
                selectByMouse: true
                Layout.preferredWidth: 260
                onTextEdited: root.settings.scopeOther = text
            }
        }
    }
    FormCaption {
        text: "Defaults cover documents, office files, code, photos, videos and audio. Removing a type deletes its search data."
        Layout.leftMargin: 4
    }
}

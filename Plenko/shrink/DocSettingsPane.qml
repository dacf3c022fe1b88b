pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The document settings form: keeping files openable, then PDF, Office, archive and text
// options and where results go. Every control writes the document settings at once; the
// captions, the qpdf warning and which choices a missing tool disables come from
// DocSettingsForm. The whole form is disabled while the documents queue runs, the options
// below the first section while files are kept openable.
ScrollView {
    id: root

    readonly property alias form: form

    objectName: "docSettingsPane"
    clip: true
    contentWidth: availableWidth

    DocSettingsForm {
        id: form
        settings: AppServices.docSettings
        engine: AppServices.shrinkDocs
    }

    ColumnLayout {
        objectName: "docSettingsForm"
        width: root.availableWidth
        enabled: form.enabled
        spacing: 14

        FormSection {
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Switch {
                objectName: "keepOpenableSwitch"
                text: "Keep files openable"
                font: Theme.body
                padding: 0
                enabled: form.keepOpenableEnabled
                checked: form.keepOpenable
                onToggled: form.keepOpenable = checked
            }
            FormCaption { objectName: "keepOpenableCaption"; text: form.keepOpenableCaption }
        }

        ColumnLayout {
            objectName: "docOptions"
            enabled: form.optionsEnabled
            spacing: 14
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14

            FormSection {
                title: "PDF"
                Layout.fillWidth: true
                SettingsPicker {
                    objectName: "pdfPicker"
                    title: "Mode"
                    form: root.form
                    picker: "pdf"
                    Layout.fillWidth: true
                }
                FormCaption { objectName: "pdfCaption"; text: form.pdfCaption }
                FormCaption {
                    objectName: "qpdfWarning"
                    visible: text !== ""
                    text: form.qpdfWarning
                    color: Theme.orange
                }
                FormCaption {
                    text: "Encrypted and digitally signed PDFs are left alone. Every result must open with the same number of pages."
                }
            }

            FormSection {
                title: "Word, Excel, PowerPoint"
                Layout.fillWidth: true
                SettingsPicker {
                    objectName: "officePicker"
                    title: "Mode"
                    form: root.form
                    picker: "office"
                    Layout.fillWidth: true
                }
                FormCaption { objectName: "officeCaption"; text: form.officeCaption }
            }

            FormSection {
                title: "Archives"
                Layout.fillWidth: true
                SettingsPicker {
                    objectName: "archivePicker"
                    title: "Re-pack as"
                    form: root.form
                    picker: "archive"
                    Layout.fillWidth: true
                }
                FormCaption { objectName: "archiveCaption"; text: form.archiveCaption }
                FormCaption {
                    text: "Zip, tar, tar.gz and rar. The new archive must list the same files and sizes before the old one goes. Right-click a folder in Browse › Archive Folder to pack a whole project away."
                }
            }

            FormSection {
                title: "Text files over 10 MB"
                Layout.fillWidth: true
                SettingsPicker {
                    objectName: "textPicker"
                    title: "Compress with"
                    form: root.form
                    picker: "text"
                    Layout.fillWidth: true
                }
                FormCaption { objectName: "textCaption"; text: form.textCaption }
            }
        }

        FormSection {
            title: "Output"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 14
            ShrinkOutputPicker {
                objectName: "docOutputPicker"
                enabled: form.optionsEnabled
                settings: form.settings
                Layout.fillWidth: true
            }
            FormCaption { objectName: "outputCaption"; text: form.outputCaption }
        }
    }
}

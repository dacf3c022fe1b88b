pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The rules editor, the settings window's "Protected" tab: one grouped form of the add
// section, the rules by kind, the path test and what the last scans skipped. Everything it
// shows and does is RulesModel's; the view only lays it out.
ScrollView {
    id: root
    objectName: "rulesView"

    required property RulesModel model

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: root.availableWidth - 40
        x: 20
        spacing: 18

        Item { Layout.preferredHeight: 2 }

        RuleAddSection {
            model: root.model
            Layout.fillWidth: true
        }

        Repeater {
            model: root.model.sections

            FormSection {
                id: section

                required property var modelData
                readonly property RuleListModel ruleRows: modelData.rows

                objectName: "kindSection"
                title: modelData.title
                Layout.fillWidth: true

                Label {
                    objectName: "kindNone"
                    visible: section.ruleRows.count === 0
                    text: "None"
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                }
                Repeater {
                    model: section.ruleRows
                    RuleRow {
                        objectName: "ruleRow"
                        Layout.fillWidth: true
                        onDeleteRequested: row => root.model.deleteRule(section.modelData.key, row)
                    }
                }
            }
        }

        FormSection {
            objectName: "testSection"
            title: "Test a path"
            Layout.fillWidth: true

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: "Path"
                    textFormat: Text.PlainText
                    color: Theme.text
                    Layout.preferredWidth: 104
                }
                TextField {
                    objectName: "testField"
                    text: root.model.testPath
                    placeholderText: "~/Downloads/something.dmg"
                    onTextEdited: root.model.testPath = text
                    onAccepted: root.model.runTest()
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "testButton"
                    text: "Test"
                    enabled: root.model.canTest
                    onClicked: root.model.runTest()
                }
            }
            RowLayout {
                objectName: "testAnswers"
                visible: root.model.hasTest
                spacing: 16
                Layout.leftMargin: 112
                Repeater {
                    model: root.model.testAnswers
                    RowLayout {
                        id: answer
                        required property var modelData
                        spacing: 5
                        SymbolIcon {
                            name: answer.modelData.icon
                            color: Theme.text
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                        }
                        Label {
                            objectName: "testAnswer"
                            text: answer.modelData.text
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: Theme.text
                        }
                    }
                }
            }
        }

        FormSection {
            objectName: "skippedSection"
            title: root.model.skippedHeader
            Layout.fillWidth: true

            Label {
                objectName: "skippedNone"
                visible: root.model.skippedRows.count === 0
                text: "Nothing skipped"
                textFormat: Text.PlainText
                color: Theme.secondaryText
            }
            Repeater {
                model: root.model.skippedRows
                ColumnLayout {
                    id: skippedRow
                    required property string path
                    required property string reason
                    required property string advice
                    objectName: "skippedRow"
                    spacing: 2
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 12
                        Layout.fillWidth: true
                        Label {
                            text: skippedRow.path
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: Theme.text
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            Layout.fillWidth: true
                        }
                        Label {
                            text: skippedRow.reason
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.maximumWidth: 220
                        }
                    }
                    Label {
                        objectName: "skippedAdvice"
                        visible: skippedRow.advice !== ""
                        text: skippedRow.advice
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                }
            }
            Button {
                objectName: "grantAccess"
                visible: root.model.offersAccess
                text: "Grant Full Disk Access…"
                onClicked: root.model.openAccessSettings()
            }
        }

        Item { Layout.preferredHeight: 6 }
    }
}

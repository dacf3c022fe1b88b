pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window's "Ilvo" tab: what Ilvo does, its state, the models with Install, Use
// and Delete, a model installed by name, the progress and log of an installation, the run after
// each scan, reading photos and forgetting the answers. Everything it shows and does is
// IlvoSettingsModel's; the view only lays it out.
ScrollView {
    id: root
    objectName: "ilvoSettingsTab"

    required property AppState appState
    readonly property IlvoSettingsModel ilvo: IlvoSettingsModel {
        scanSettings: root.appState.scanSettings
        indexRevision: root.appState.indexRevision
        ilvo: AppServices.ilvo
        analyzer: AppServices.visual
    }

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: root.availableWidth - 40
        x: 20
        spacing: 18

        Item { Layout.preferredHeight: 2 }

        FormSection {
            title: "Ilvo, a second opinion"
            Layout.fillWidth: true

            Label {
                text: "Ilvo reads each suggestion's name, folder and dates, on this computer, and says whether it agrees. For a photo or video it waits until photo analysis has looked, then uses the people, scene and screenshot notes from that. It never sees the pixels and never removes anything. Plenko's rules still decide; Ilvo can only nudge."
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "Pick a checkpoint. The built-in ones are Apache-2.0 and run on this computer."
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.tertiaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Label {
                    text: "Status"
                    textFormat: Text.PlainText
                    color: Theme.text
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "ilvoStatusText"
                    text: root.ilvo.statusText
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                    Layout.maximumWidth: 380
                }
            }

            Repeater {
                model: root.ilvo.rows

                ColumnLayout {
                    id: modelRow

                    required property var modelData
                    readonly property string controls: modelData.controls

                    objectName: "ilvoModelRow"
                    spacing: 10
                    Layout.fillWidth: true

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
                                objectName: "ilvoModelTitle"
                                text: modelRow.modelData.title
                                textFormat: Text.PlainText
                                color: Theme.text
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Label {
                                objectName: "ilvoModelSubtitle"
                                text: modelRow.modelData.subtitle
                                textFormat: Text.PlainText
                                font: Theme.caption
                                color: Theme.secondaryText
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                Layout.minimumHeight: fontMetrics.height
                                FontMetrics { id: fontMetrics; font: Theme.caption }
                            }
                        }
                        ProgressRing {
                            objectName: "ilvoRowSpinner"
                            visible: modelRow.controls === "spinner"
                            indeterminate: true
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        Label {
                            objectName: "ilvoInUse"
                            visible: modelRow.controls === "inUse"
                            text: "In use"
                            textFormat: Text.PlainText
                            font.pointSize: Theme.caption.pointSize
                            font.weight: Font.DemiBold
                            color: Theme.green
                        }
                        Button {
                            objectName: "ilvoUse"
                            visible: modelRow.controls === "use"
                            enabled: modelRow.modelData.enabled
                            text: "Use"
                            onClicked: root.ilvo.use(modelRow.modelData.id)
                        }
                        Button {
                            objectName: "ilvoDelete"
                            visible: modelRow.controls === "inUse" || modelRow.controls === "use"
                            enabled: modelRow.modelData.enabled
                            text: "Delete"
                            onClicked: root.ilvo.remove(modelRow.modelData.id)
                        }
                        Button {
                            objectName: "ilvoInstall"
                            visible: modelRow.controls === "install"
                            enabled: modelRow.modelData.enabled
                            text: "Install"
                            ToolTip.visible: hovered
                            ToolTip.text: "Downloads this model, then reads files that are waiting. After that it runs on its own following each scan."
                            ToolTip.delay: 500
                            onClicked: root.ilvo.install(modelRow.modelData.id)
                        }
                    }
                }
            }

            Rectangle {
                color: Theme.separator
                Layout.fillWidth: true
                Layout.preferredHeight: 1
            }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                TextField {
                    id: repoField
                    objectName: "ilvoRepoField"
                    placeholderText: "org/model"
                    selectByMouse: true
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "ilvoCustomInstall"
                    text: "Install"
                    enabled: root.ilvo.busy ? false : repoField.text.indexOf("/") >= 0
                    onClicked: {
                        root.ilvo.installCustom(repoField.text)
                        repoField.text = ""
                    }
                }
            }

            ColumnLayout {
                objectName: "ilvoProgress"
                visible: root.ilvo.installing
                spacing: 4
                Layout.fillWidth: true
                ProgressBar {
                    indeterminate: true
                    Layout.fillWidth: true
                    Layout.preferredHeight: 6
                }
                Label {
                    objectName: "ilvoProgressLine"
                    text: root.ilvo.progressLine
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }

            Rectangle {
                color: Theme.separator
                Layout.fillWidth: true
                Layout.preferredHeight: 1
            }
            Switch {
                objectName: "ilvoAutoSwitch"
                text: "Run Ilvo automatically after each scan"
                checked: root.ilvo.autoRun
                enabled: root.ilvo.autoEnabled
                onToggled: root.ilvo.autoRun = checked
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Button {
                    objectName: "ilvoReadPhotos"
                    text: "Read photos with Ilvo"
                    enabled: root.ilvo.readPhotosEnabled
                    onClicked: root.ilvo.readPhotos()
                }
                Label {
                    text: "Photo analysis looks first. Ilvo then reads each photo with what it found."
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Button {
                objectName: "ilvoForget"
                text: "Forget Ilvo answers"
                onClicked: root.ilvo.forget()
            }

            ScrollView {
                objectName: "ilvoLog"
                visible: root.ilvo.installLog.length > 0
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AsNeeded
                Layout.fillWidth: true
                Layout.preferredHeight: 140
                background: Rectangle {
                    radius: 6
                    color: Theme.base
                    border.color: Theme.separator
                }
                TextArea {
                    objectName: "ilvoLogText"
                    text: root.ilvo.installLog
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    font.family: "monospace"
                    font.pointSize: Theme.caption.pointSize
                    color: Theme.text
                    background: null
                }
            }
        }

        Item { Layout.preferredHeight: 8 }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The media settings form: photos, videos, audio, the Photos library and where results go.
// Every control writes the media settings at once; which rows show, their notes and which
// choices a missing tool disables come from MediaSettingsForm. The whole form is disabled
// while the media queue runs.
ScrollView {
    id: root

    readonly property alias form: form

    objectName: "mediaSettingsPane"
    clip: true
    contentWidth: availableWidth

    MediaSettingsForm {
        id: form
        settings: AppServices.mediaSettings
        engine: AppServices.shrinkMedia
    }

    ColumnLayout {
        width: root.availableWidth
        enabled: form.enabled
        spacing: 14

        FormSection {
            title: "Photos"
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            SettingsPicker {
                objectName: "imageFormatPicker"
                title: "Format"
                form: root.form
                picker: "imageFormat"
                Layout.fillWidth: true
            }
            FormCaption { objectName: "imageNote"; text: form.imageNote }
            Switch {
                objectName: "losslessSwitch"
                visible: form.losslessShown
                text: "Lossless"
                font: Theme.body
                padding: 0
                checked: form.lossless
                onToggled: form.lossless = checked
                PlainToolTip {
                    visible: parent.hovered
                    text: form.losslessNote
                }
            }
            FormCaption { objectName: "losslessNote"; visible: form.losslessShown; text: form.losslessNote }
            FormCaption {
                objectName: "noLosslessCaption"
                visible: text !== ""
                text: form.noLosslessCaption
            }
            QualityField {
                objectName: "photoQuality"
                visible: form.qualityShown
                title: form.qualityTitle
                value: form.quality
                onEdited: value => form.quality = value
                Layout.fillWidth: true
            }
            FormCaption {
                objectName: "qualityDescription"
                visible: form.qualityShown
                text: form.qualityDescription
            }
            SettingsPicker {
                objectName: "maxSidePicker"
                title: "Max size"
                form: root.form
                picker: "maxSide"
                Layout.fillWidth: true
            }
        }

        FormSection {
            title: "Videos"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            SettingsPicker {
                objectName: "videoFormatPicker"
                title: "Format"
                form: root.form
                picker: "videoFormat"
                Layout.fillWidth: true
            }
            FormCaption { objectName: "videoNote"; text: form.videoNote }
            FormCaption {
                objectName: "ffmpegNote"
                visible: form.ffmpegMissing
                text: form.ffmpegNote
                color: Theme.orange
            }
            ColumnLayout {
                objectName: "ffmpegGroup"
                enabled: !form.ffmpegMissing
                spacing: 10
                Layout.fillWidth: true
                SettingsPicker {
                    objectName: "ratePicker"
                    title: "Bitrate"
                    form: root.form
                    picker: "rate"
                    Layout.fillWidth: true
                }
                FormCaption { objectName: "rateCaption"; text: form.rateCaption }
                QualityField {
                    objectName: "videoQuality"
                    visible: form.rateSlot === "quality"
                    title: "Quality"
                    value: form.videoQuality
                    onEdited: value => form.videoQuality = value
                    Layout.fillWidth: true
                }
                RowLayout {
                    objectName: "bitrateRow"
                    visible: form.rateSlot === "bitrate"
                    spacing: 6
                    Layout.fillWidth: true
                    Label {
                        objectName: "bitrateLabel"
                        text: form.bitrateLabel
                        textFormat: Text.PlainText
                        font: Theme.body
                        color: enabled ? Theme.text : Theme.tertiaryText
                        Layout.preferredWidth: 92
                    }
                    TextField {
                        objectName: "bitrateField"
                        text: form.bitrateText
                        horizontalAlignment: TextInput.AlignRight
                        font: Theme.body
                        validator: IntValidator { bottom: 0 }
                        Layout.preferredWidth: 70
                        onEditingFinished: form.setBitrateText(text)
                    }
                    Label {
                        text: "kbps"
                        font: Theme.body
                        color: Theme.secondaryText
                    }
                    ToolButton {
                        id: presetsButton
                        objectName: "bitratePresets"
                        text: "▾"
                        onClicked: presetsMenu.popup(presetsButton, 0, presetsButton.height)
                        FittedMenu {
                            id: presetsMenu
                            Repeater {
                                model: form.revision >= 0 ? form.rows("bitratePresets") : []
                                MenuItem {
                                    required property var modelData
                                    required property int index
                                    text: modelData.text
                                    onTriggered: form.choose("bitratePresets", index)
                                }
                            }
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
                SettingsPicker {
                    objectName: "speedPicker"
                    title: "Speed"
                    form: root.form
                    picker: "speed"
                    Layout.fillWidth: true
                }
                SettingsPicker {
                    objectName: "frameRatePicker"
                    title: "Frame rate"
                    form: root.form
                    picker: "maxFPS"
                    Layout.fillWidth: true
                }
                SettingsPicker {
                    objectName: "videoAudioPicker"
                    title: "Audio"
                    form: root.form
                    picker: "audio"
                    Layout.fillWidth: true
                }
            }
            SettingsPicker {
                objectName: "resolutionPicker"
                title: "Resolution"
                form: root.form
                picker: "maxHeight"
                Layout.fillWidth: true
            }
        }

        FormSection {
            title: "Audio"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            SettingsPicker {
                objectName: "audioFormatPicker"
                title: "Format"
                form: root.form
                picker: "audioFormat"
                Layout.fillWidth: true
            }
            FormCaption { objectName: "audioNote"; text: form.audioNote }
            Switch {
                objectName: "audioLossySwitch"
                text: "Re-encode lossy audio"
                font: Theme.body
                padding: 0
                enabled: form.audioLossyEnabled
                checked: form.audioLossy
                onToggled: form.audioLossy = checked
            }
            FormCaption { objectName: "audioLossyCaption"; text: form.audioLossyCaption }
            FormCaption { text: "Tags and album art are kept." }
        }

        FormSection {
            title: "Photo library"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            FormCaption {
                text: "Photos and videos in your photo library are replaced inside the library as HEIC and HEVC, whatever the format above. Live Photos, bursts and edited items are left alone."
            }
            Switch {
                objectName: "convertRawSwitch"
                text: "Convert RAW to HEIC"
                font: Theme.body
                padding: 0
                checked: form.photosConvertRaw
                onToggled: form.photosConvertRaw = checked
            }
            FormCaption {
                objectName: "rawWarning"
                visible: form.photosConvertRaw
                color: Theme.orange
                text: "The RAW data is gone for good once Recently Deleted empties: you can no longer re-develop those photos."
            }
            Switch {
                objectName: "downloadSwitch"
                text: "Download originals to shrink"
                font: Theme.body
                padding: 0
                checked: form.photosDownload
                onToggled: form.photosDownload = checked
            }
            FormCaption { text: "Originals stored only in the cloud are downloaded first. Off: they're skipped." }
        }

        FormSection {
            title: "Output"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 14
            Switch {
                objectName: "keepMetadataSwitch"
                text: "Keep metadata (date, place, camera)"
                font: Theme.body
                padding: 0
                checked: form.keepMetadata
                onToggled: form.keepMetadata = checked
            }
            ShrinkOutputPicker {
                settings: form.settings
                Layout.fillWidth: true
            }
            FormCaption {
                text: "Files that wouldn't get at least 5% smaller are left alone. Dates are kept, so copies stay in place in Memories."
            }
        }
    }
}

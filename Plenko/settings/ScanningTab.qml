pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window's "Scanning" tab: where to scan (the compact picker), the scan options
// with the smallest duplicate size, and keeping the computer awake during long jobs. Every
// control writes the scan settings or the settings store at once.
ScrollView {
    id: root

    required property AppState appState
    readonly property ScanSettings settings: appState.scanSettings

    objectName: "scanningTab"
    clip: true
    contentWidth: availableWidth

    UserDefault {
        id: keepAwake
        appState: root.appState
        key: "keepAwake"
        fallback: true
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 16

        FormSection {
            title: "Where to scan"
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            ScanLocationsPicker {
                scanSettings: root.settings
                compact: true
                Layout.fillWidth: true
            }
        }

        FormSection {
            title: "Scanning"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            SettingsSwitch {
                objectName: "hiddenSwitch"
                text: "Include hidden files and folders (.git, .cache, …)"
                checked: root.settings.includeHidden
                onToggled: root.settings.includeHidden = checked
            }
            SettingsSwitch {
                objectName: "oneFilesystemSwitch"
                text: "Stay on the same disk (don't follow into other volumes)"
                checked: root.settings.oneFilesystem
                onToggled: root.settings.oneFilesystem = checked
            }
            SettingsSwitch {
                objectName: "lastUsedSwitch"
                text: "Read “last opened” dates"
                checked: root.settings.readLastUsed
                onToggled: root.settings.readLastUsed = checked
            }
            SettingsSwitch {
                objectName: "dupesSwitch"
                text: "Find identical files"
                checked: root.settings.findDupes
                onToggled: root.settings.findDupes = checked
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    objectName: "dupMinLabel"
                    text: "Ignore duplicates smaller than " + root.settings.dupMinKB + " KB"
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.text
                    Layout.fillWidth: true
                }
                SpinBox {
                    objectName: "dupMinStepper"
                    from: 1
                    to: 10240
                    stepSize: 4
                    editable: false
                    value: root.settings.dupMinKB
                    onValueModified: root.settings.dupMinKB = value
                }
            }
        }

        FormSection {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            SettingsSwitch {
                objectName: "keepAwakeSwitch"
                text: "Keep the computer awake while Plenko is working"
                checked: keepAwake.value
                onToggled: keepAwake.value = checked
            }
            Label {
                text: "Scans, photo analysis and Shrink keep running when you step away. The display can still turn off; closing the lid still sleeps the computer."
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    component SettingsSwitch: Switch {
        padding: 0
        Layout.fillWidth: true
    }
}

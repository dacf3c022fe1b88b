import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The first-run guide: a sheet of five steps (Welcome, Permissions, What to scan, Downloads,
// Ready) over the main window while the state's showOnboarding is true. The user cannot
// dismiss it (Escape does nothing); it ends only through Later or Start First Scan. Each
// showing builds a new OnboardingModel, which opens at the stored "onboardingStep".
Popup {
    id: root

    required property AppState appState

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose
    width: 660
    height: 600
    padding: 0

    readonly property bool shown: appState.showOnboarding
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()

    background: Rectangle {
        radius: 10
        color: Theme.window
        border.color: Theme.popoverBorder
    }

    contentItem: Loader {
        active: root.opened || root.shown
        sourceComponent: guide
    }

    Component {
        id: guide

        ColumnLayout {
            id: page
            spacing: 0

            OnboardingModel {
                id: guideModel
                appState: root.appState
                extras: AppServices.extras
            }

            // The progress marks: one per step, lit up to the current one.
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                Layout.margins: 24
                Layout.bottomMargin: 0
                Repeater {
                    model: guideModel.stepCount
                    Rectangle {
                        required property int index
                        objectName: "progressMark"
                        readonly property bool lit: index <= guideModel.step
                        height: 4
                        radius: 2
                        color: lit ? Theme.accent
                                   : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g,
                                             Theme.secondaryText.b, 0.25)
                        Layout.fillWidth: true
                    }
                }
            }

            ScrollView {
                id: scroll
                objectName: "onboardingScroll"
                clip: true
                contentWidth: availableWidth
                // Shown for as long as the step is taller than the sheet: a control cut at the
                // bottom edge then reads as more to scroll to, not as a drawing fault.
                ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    objectName: "onboardingPage"
                    width: scroll.availableWidth
                    sourceComponent: [welcome, permissions, locations, downloads, ready][guideModel.page]
                }
            }

            Rectangle {
                height: 1
                color: Theme.separator
                Layout.fillWidth: true
            }

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.margins: 16

                Button {
                    objectName: "backButton"
                    visible: guideModel.showBack
                    text: "Back"
                    flat: true
                    onClicked: guideModel.back()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "continueWithoutButton"
                    visible: guideModel.showContinueWithout
                    text: "Continue Without"
                    flat: true
                    onClicked: guideModel.next()
                }
                Button {
                    objectName: "continueButton"
                    visible: guideModel.showContinue
                    text: "Continue"
                    highlighted: true
                    onClicked: guideModel.next()
                }
                Button {
                    objectName: "laterButton"
                    visible: guideModel.showFinish
                    text: "Later"
                    flat: true
                    onClicked: guideModel.finish(false)
                }
                Button {
                    objectName: "startButton"
                    visible: guideModel.showFinish
                    enabled: guideModel.canStart
                    text: "Start First Scan"
                    highlighted: true
                    onClicked: guideModel.finish(true)
                }
            }

            // Each step opens at its top: the view keeps its place across pages, so a step
            // would open as far down as the one before was scrolled.
            Connections {
                target: guideModel
                function onStepChanged() { scroll.contentItem.contentY = 0 }
            }

            // Return runs the step's main button.
            Shortcut {
                sequences: ["Return", "Enter"]
                enabled: root.opened
                onActivated: {
                    if (guideModel.showContinue) guideModel.next()
                    else if (guideModel.showFinish && guideModel.canStart) guideModel.finish(true)
                }
            }

            Component {
                id: welcome
                ColumnLayout {
                    spacing: 8
                    SymbolIcon {
                        name: "internaldrive.fill"
                        color: Theme.accent
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        Layout.leftMargin: 24
                        Layout.topMargin: 24
                    }
                    OnboardingHeading {
                        text: "Welcome to Plenko"
                        font: Theme.largeTitle
                    }
                    OnboardingText {
                        text: "See where your space goes and decide what to clean up."
                        font: Theme.title3
                    }
                    ColumnLayout {
                        spacing: 10
                        Layout.topMargin: 8
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Repeater {
                            model: guideModel.features
                            RowLayout {
                                id: feature
                                required property var modelData
                                spacing: 8
                                Layout.fillWidth: true
                                Item {
                                    Layout.preferredWidth: 24
                                    Layout.preferredHeight: 20
                                    SymbolIcon {
                                        anchors.centerIn: parent
                                        width: 18
                                        height: 18
                                        name: feature.modelData.icon
                                        color: Theme.accent
                                    }
                                }
                                Label {
                                    objectName: "featureText"
                                    text: feature.modelData.text
                                    textFormat: Text.PlainText
                                    font: Theme.body
                                    color: Theme.text
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                    Item { Layout.preferredHeight: 16 }
                }
            }

            Component {
                id: permissions
                ColumnLayout {
                    spacing: 8
                    OnboardingHeading { text: "Permissions"; Layout.topMargin: 24 }
                    OnboardingText {
                        text: "Plenko only reads file information on this computer. Nothing leaves your computer."
                    }
                    PermissionsPanel {
                        permissions: guideModel.permissions
                        appState: root.appState
                        Layout.fillWidth: true
                        Layout.margins: 24
                        Layout.topMargin: 4
                    }
                }
            }

            Component {
                id: locations
                ColumnLayout {
                    spacing: 8
                    OnboardingHeading { text: "What to scan"; Layout.topMargin: 24 }
                    OnboardingText {
                        text: "Pick the places to index. Home covers everything you own; choose smaller areas for a quicker first scan."
                    }
                    ScanLocationsPicker {
                        scanSettings: root.appState.scanSettings
                        compact: false
                        Layout.fillWidth: true
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.topMargin: 4
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.leftMargin: 18
                        Layout.rightMargin: 24
                        Layout.topMargin: 4
                        Switch {
                            objectName: "hiddenSwitch"
                            text: "Include hidden files and folders (.git, caches, …)"
                            checked: root.appState.scanSettings.includeHidden
                            onToggled: root.appState.scanSettings.includeHidden = checked
                        }
                        Switch {
                            objectName: "dupesSwitch"
                            text: "Find identical files"
                            checked: root.appState.scanSettings.findDupes
                            onToggled: root.appState.scanSettings.findDupes = checked
                        }
                        Switch {
                            objectName: "lastUsedSwitch"
                            text: "Read “last opened” dates"
                            checked: root.appState.scanSettings.readLastUsed
                            onToggled: root.appState.scanSettings.readLastUsed = checked
                        }
                        Switch {
                            objectName: "oneFilesystemSwitch"
                            text: "Stay on this disk (skip external drives)"
                            checked: root.appState.scanSettings.oneFilesystem
                            onToggled: root.appState.scanSettings.oneFilesystem = checked
                        }
                    }
                    OnboardingText {
                        text: "You can change all of this later in Settings (Ctrl+,), including folders Plenko should never suggest."
                        font: Theme.callout
                        Layout.bottomMargin: 16
                    }
                }
            }

            Component {
                id: downloads
                ColumnLayout {
                    spacing: 8
                    OnboardingHeading { text: "Optional downloads"; Layout.topMargin: 24 }
                    OnboardingText { text: "Choose what to add. Everything runs on this computer." }
                    ExtrasPanel {
                        appState: root.appState
                        Layout.fillWidth: true
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.topMargin: 4
                        Layout.bottomMargin: 16
                    }
                }
            }

            Component {
                id: ready
                ColumnLayout {
                    spacing: 8
                    SymbolIcon {
                        name: "checkmark.seal.fill"
                        color: Theme.green
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        Layout.leftMargin: 24
                        Layout.topMargin: 24
                    }
                    OnboardingHeading { text: "All set"; font: Theme.largeTitle }
                    OnboardingText {
                        objectName: "readyText"
                        text: guideModel.readyText
                    }
                    OnboardingNote {
                        objectName: "downloadsNote"
                        visible: guideModel.showDownloadsNote
                        icon: "arrow.down.circle"
                        text: "Optional downloads keep going in the background. Progress shows in the toolbar."
                        tint: Theme.secondaryText
                    }
                    OnboardingNote {
                        objectName: "fullDiskWarning"
                        visible: guideModel.showFullDiskWarning
                        icon: "exclamationmark.triangle"
                        text: "Full Disk Access is off, so some folders will be skipped. You can turn it on later in Settings → Permissions."
                        tint: Theme.orange
                    }
                }
            }
        }
    }

    component OnboardingHeading: Label {
        objectName: "stepTitle"
        textFormat: Text.PlainText
        font: Theme.title
        color: Theme.text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
    }

    component OnboardingText: Label {
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
    }

    component OnboardingNote: RowLayout {
        id: note
        property string icon
        property string text
        property color tint
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        SymbolIcon {
            name: note.icon
            color: note.tint
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.alignment: Qt.AlignTop
        }
        Label {
            text: note.text
            textFormat: Text.PlainText
            font: Theme.body
            color: note.tint
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}

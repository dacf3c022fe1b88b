pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window: a fixed 620 by 620 window, a bar of seven tabs over their pages:
// Scanning, the rules editor, Permissions and Data; the tabs still to be built say so. Changes apply at
// once: there is no Apply or Cancel. The application opens it at a tab through showTab().
ApplicationWindow {
    id: root

    required property AppState appState
    required property RulesModel rules
    // The data tools; none in windows that only show the rules.
    property DataSettings dataSettings: null
    property CachesModel caches: null
    property alias currentTab: tabBar.currentIndex

    // The tabs in bar order: title and symbol.
    readonly property var tabs: [
        { title: "Scanning", icon: "magnifyingglass" },
        { title: "Protected", icon: "shield.lefthalf.filled" },
        { title: "Permissions", icon: "lock.shield" },
        { title: "Ilvo", icon: "person.wave.2" },
        { title: "Search & AI", icon: "sparkles" },
        { title: "Downloads", icon: "arrow.down.circle" },
        { title: "Data", icon: "externaldrive" }
    ]

    // Shows the tab titled `title`; an unknown title changes nothing.
    function showTab(title) {
        const index = tabs.findIndex(t => t.title === title)
        if (index >= 0) tabBar.currentIndex = index
    }

    // The title of the tab shown.
    readonly property string tabTitle: tabs[tabBar.currentIndex].title

    // One title whatever the tab: the tab bar says which one shows.
    title: "Settings"
    color: Theme.window
    width: 620
    height: 620
    minimumWidth: 620
    maximumWidth: 620
    minimumHeight: 620
    maximumHeight: 620

    // Ctrl+W and Escape close the window; an open sheet or menu takes Escape first.
    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        onActivated: root.close()
    }
    // Ctrl+Q quits from here as from the main window.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    header: Rectangle {
        implicitHeight: tabBar.implicitHeight + 12
        color: Theme.window

        TabBar {
            id: tabBar
            objectName: "settingsTabs"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 6
            spacing: 2
            background: null

            Repeater {
                model: root.tabs

                TabButton {
                    id: tab

                    required property var modelData
                    required property int index

                    objectName: "settingsTab"
                    text: modelData.title
                    width: 80
                    padding: 6
                    background: Rectangle {
                        radius: 7
                        color: tab.checked ? Theme.track : (tab.hovered ? Qt.rgba(Theme.text.r, Theme.text.g,
                                                                                     Theme.text.b, 0.05)
                                                                        : "transparent")
                    }
                    contentItem: ColumnLayout {
                        spacing: 3
                        SymbolIcon {
                            name: tab.modelData.icon
                            color: tab.checked ? Theme.accent : Theme.secondaryText
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            Layout.alignment: Qt.AlignHCenter
                        }
                        Label {
                            text: tab.text
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: tab.checked ? Theme.accent : Theme.text
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.separator
        }
    }

    StackLayout {
        objectName: "settingsPages"
        anchors.fill: parent
        currentIndex: tabBar.currentIndex

        ScanningTab { appState: root.appState }
        RulesView { model: root.rules }
        PermissionsTab { appState: root.appState; dataSettings: root.dataSettings }
        IlvoSettingsTab { appState: root.appState }
        SearchAISettings { appState: root.appState }
        DownloadsTab { appState: root.appState }
        DataTab { dataSettings: root.dataSettings; caches: root.caches }
    }

    // The state's alert, here too, so that a refusal of a change made in this window shows
    // where the user is looking.
    SheetDialog {
        objectName: "settingsErrorAlert"
        title: "Something went wrong"
        message: root.appState.error
        acceptText: "OK"
        shown: root.appState.hasError && root.active
        onAccepted: root.appState.clearError()
        onRejected: root.appState.clearError()
    }
}

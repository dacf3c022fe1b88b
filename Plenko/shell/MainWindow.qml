import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The main window: the sidebar of pages with its footer, the detail column with the page's
// title, the toolbar and the page, and over both the toast; the menu bar with the
// application's commands; the error alert, the application's alerts, the trash and
// onboarding sheets and the archive confirmation. Every rule and text comes from the content
// model and the commands.
ApplicationWindow {
    id: root

    required property AppState appState
    required property ContentModel content
    required property AppCommands commands
    // The application's alerts, shown here while this window is their host.
    property AlertQueue alerts: null

    width: 1120
    height: 720
    minimumWidth: 980
    minimumHeight: 640
    title: content.windowTitle
    color: Theme.window

    // The commands, with their shortcuts live in the whole window (the menus show them).
    Action {
        id: scanNowAction
        text: "Scan Now"
        shortcut: "Ctrl+R"
        enabled: root.commands.canScanNow
        onTriggered: root.commands.scanNow()
    }
    Action {
        id: stopScanAction
        text: "Stop Scan"
        shortcut: "Ctrl+."
        enabled: root.commands.canStopScan
        onTriggered: root.commands.stopScan()
    }
    Action {
        id: settingsAction
        text: "Settings\u2026"
        shortcut: "Ctrl+,"
        onTriggered: root.commands.openSettings()
    }
    Action {
        id: closeAction
        text: "Close Window"
        // The desktop's standard key lists Ctrl+F4 too, and the menu shows one key.
        shortcut: "Ctrl+W"
        onTriggered: root.close()
    }
    Action {
        id: quitAction
        text: "Quit Plenko"
        // Written out: the standard key is empty where the platform's keys follow another
        // desktop's scheme (Windows has none for Quit), and the menu would show no key.
        shortcut: "Ctrl+Q"
        onTriggered: root.commands.quit()
    }
    Action {
        id: aboutAction
        text: "About Plenko"
        onTriggered: root.commands.openAbout()
    }
    Action {
        id: updatesAction
        text: "Check for Updates\u2026"
        onTriggered: root.commands.checkForUpdates()
    }
    // Go: Ctrl+1 to Ctrl+8, one per page in sidebar order with History last.
    Instantiator {
        id: goActions
        model: root.commands.goTitles
        delegate: Action {
            required property int index
            required property string modelData
            objectName: "go" + (index + 1)
            text: modelData
            shortcut: root.commands.goShortcut(index)
            onTriggered: root.commands.go(index)
        }
        onObjectAdded: (index, object) => goMenu.insertAction(index, object)
        onObjectRemoved: (index, object) => goMenu.removeAction(object)
    }

    // Each item shows its shortcut.
    menuBar: MenuBar {
        id: bar
        // A menu closed by Escape (or by anything but its title) while the pointer rests on
        // its title leaves the bar counting it as open, so the title's next click would only
        // "close" it and open nothing, and the title highlighted. Once such a menu has closed,
        // its title is triggered as that click would have been, which puts the bar in step,
        // and the bar lets go of the title: none is highlighted, and the next click opens it.
        // A close the title's own trigger made (a click on the title of an open menu) is the
        // bar's, and left alone; the title's handler runs before the bar's.
        delegate: MenuBarItem {
            id: menuTitle
            property bool closingByTitle: false
            onTriggered: closingByTitle = true
            Connections {
                target: menuTitle.menu
                function onAboutToShow() { menuTitle.closingByTitle = false }
                function onClosed() {
                    const outOfStep = menuTitle.highlighted && !menuTitle.closingByTitle
                    menuTitle.closingByTitle = false
                    if (!outOfStep) return
                    menuTitle.triggered()
                    MenuBarRelease.release(bar)
                }
            }
        }
        FittedMenu {
            title: "&File"
            ShortcutMenuItem { action: scanNowAction }
            ShortcutMenuItem { action: stopScanAction }
            MenuSeparator {}
            ShortcutMenuItem { action: settingsAction }
            MenuSeparator {}
            ShortcutMenuItem { action: closeAction }
            ShortcutMenuItem { action: quitAction }
        }
        FittedMenu {
            id: goMenu
            title: "&Go"
            delegate: ShortcutMenuItem {}
        }
        FittedMenu {
            title: "&Help"
            ShortcutMenuItem { action: aboutAction }
            ShortcutMenuItem { action: updatesAction }
        }
    }

    SplitView {
        id: split
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: Theme.separator
        }

        SidebarView {
            objectName: "sidebar"
            content: root.content
            SplitView.minimumWidth: 180
            SplitView.preferredWidth: 200
        }

        ColumnLayout {
            objectName: "detail"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 600
            spacing: 0

            // The detail column's title and toolbar.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                color: Theme.window

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 12
                    spacing: 8

                    Label {
                        objectName: "pageTitle"
                        text: root.content.windowTitle
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.text
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    // The page's search: shown while the page has one, filled by the page.
                    TextField {
                        id: searchField
                        objectName: "searchField"
                        readonly property var host: pageLoader.item && pageLoader.item.searchable ? pageLoader.item : null
                        visible: host !== null
                        placeholderText: host ? host.searchPrompt : ""
                        text: host ? host.query : ""
                        onTextEdited: if (host) host.setQuery(text)
                        font: Theme.body
                        Layout.preferredWidth: 260
                    }
                    SegmentedPicker {
                        objectName: "findScopes"
                        visible: searchField.host !== null && searchField.host.viewModel.scopesShown
                        options: [{ key: "contents", title: "Contents" }, { key: "names", title: "Names" }]
                        current: searchField.host && searchField.host.page ? searchField.host.page.findScope : "contents"
                        onChosen: (key) => searchField.host.page.findScope = key
                    }
                    ActivityToolbarItem {
                        objectName: "activityButton"
                        appState: root.appState
                    }
                    ScanButton {
                        objectName: "scanButton"
                        content: root.content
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

            // The page: each is made afresh when chosen, exactly once (a binding and a reload
            // on the same change would make two, and the first could outlive its replacement).
            Loader {
                id: pageLoader
                objectName: "page"
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property string pageId: root.content.historyShown ? "history" : root.content.page
                function componentFor(id) {
                    return id === "history" ? historyPage
                         : id === "home" ? homePage
                         : id === "similar" ? similarPage
                         : id === "memories" ? memoriesPage
                         : id === "shrinkMedia" ? shrinkMediaPage
                         : id === "shrinkDocs" ? shrinkDocsPage
                         : id === "browse" ? browsePage
                         : cleanupPage
                }
                Component.onCompleted: sourceComponent = componentFor(pageId)
                onPageIdChanged: {
                    sourceComponent = undefined
                    sourceComponent = componentFor(pageId)
                }
            }
        }
    }

    Component {
        id: historyPage
        HistoryView {
            appState: root.appState
        }
    }

    Component {
        id: homePage
        OverviewView {
            appState: root.appState
            onChooseFolders: root.commands.openSettings()
        }
    }

    Component {
        id: similarPage
        SimilarView {
            objectName: "similarView"
            appState: root.appState
        }
    }

    Component {
        id: shrinkMediaPage
        ShrinkMediaView {
            objectName: "shrinkMediaView"
            appState: root.appState
        }
    }

    Component {
        id: shrinkDocsPage
        ShrinkDocsView {
            objectName: "shrinkDocsView"
            appState: root.appState
        }
    }

    Component {
        id: memoriesPage
        MemoriesView {
            objectName: "memoriesView"
            appState: root.appState
            onOpenSettings: root.commands.openSettings()
        }
    }

    Component {
        id: browsePage
        BrowseView {
            objectName: "browseView"
            appState: root.appState
        }
    }

    Component {
        id: cleanupPage
        CleanupView {
            objectName: "cleanupView"
            appState: root.appState
        }
    }

    // Over both columns, at the bottom centre.
    ToastView {
        objectName: "toastView"
        appState: root.appState
        controller: root.content.toast as ToastController
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
    }

    // The preview window, while AppState.quickLookURL is set.
    QuickLookWindow {
        objectName: "quickLookWindow"
        appState: root.appState
        transientParent: root
    }

    SheetDialog {
        id: errorAlert
        objectName: "errorAlert"
        title: root.appState.errorTitle !== "" ? root.appState.errorTitle : "Something went wrong"
        message: root.appState.error
        acceptText: "OK"
        shown: root.appState.hasError
        onAccepted: root.appState.clearError()
        onRejected: root.appState.clearError()
    }

    SheetDialog {
        objectName: "appAlert"
        title: root.alerts ? root.alerts.title : ""
        message: root.alerts ? root.alerts.message : ""
        acceptText: root.alerts ? root.alerts.acceptText : "OK"
        rejectText: root.alerts ? root.alerts.rejectText : ""
        shown: root.alerts !== null && root.alerts.shown && root.alerts.host === root
        onAccepted: root.alerts.accept()
        onRejected: root.alerts.reject()
    }

    TrashConfirmSheet {
        objectName: "trashSheet"
        shown: root.content.trashSheetShown
        model: root.content.trashConfirm as TrashConfirmModel
        onDismissed: root.content.dismissTrashSheet()
    }

    OnboardingView {
        objectName: "onboardingSheet"
        appState: root.appState
    }

    SheetDialog {
        objectName: "archiveAlert"
        title: root.content.archiveTitle
        message: root.content.archiveMessage
        acceptText: "Archive and Move to Trash"
        rejectText: "Cancel"
        shown: root.content.archiveShown
        onAccepted: root.content.confirmArchive()
        onRejected: root.content.dismissArchive()
    }
}

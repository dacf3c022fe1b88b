pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Browse page: the meaning-search tip, the top bar (scope, the folder trail with the
// enclosing-folder button or the All Files caption, preview size, layout), the filters of All
// Files, the content (the map, the file browser as list or grid, or a placeholder) and the
// selection bar. What it shows is worked out by BrowseViewModel over the page's BrowsePage;
// the window's search field fills the page's query.
Item {
    id: root

    required property AppState appState
    readonly property BrowseViewModel viewModel: vm
    readonly property BrowsePage page: vm.page
    // For the window's search field.
    readonly property bool searchable: true
    readonly property string searchPrompt: vm.searchPrompt
    readonly property string query: page ? page.query : ""
    function setQuery(text) { if (page) page.query = text }

    BrowseViewModel {
        id: vm
        appState: root.appState
        scanRun: root.appState.scanRun
        embed: AppServices.embed
    }
    // A page being replaced is hidden at once and deleted a moment later.
    onVisibleChanged: if (!visible) vm.hide()

    readonly property bool filesScope: page !== null && page.scope === "files"
    readonly property string mode: page ? page.mode : "map"

    // Ctrl+Up: the enclosing folder. (Ctrl+Backspace belongs to the selection bar.)
    Shortcut {
        sequence: "Ctrl+Up"
        enabled: !root.filesScope && vm.canGoUp
        onActivated: vm.goUp()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The meaning-search tip.
        Rectangle {
            objectName: "searchTip"
            visible: vm.showTip
            radius: 10
            color: Theme.track
            implicitHeight: tipRow.implicitHeight + 24
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10

            RowLayout {
                id: tipRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12

                SymbolIcon {
                    name: "text.magnifyingglass"
                    color: Theme.accent
                    Layout.preferredWidth: 26
                    Layout.preferredHeight: 26
                    Layout.alignment: Qt.AlignTop
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Label {
                        text: vm.tipHeadline
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.text
                    }
                    Label {
                        text: vm.tipText
                        textFormat: Text.PlainText
                        font: Theme.body
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    // While downloading: the progress in place of the button.
                    RowLayout {
                        objectName: "tipProgress"
                        visible: vm.tipDownloading
                        spacing: 8
                        Layout.topMargin: 4
                        ProgressBar {
                            from: 0
                            to: 1
                            value: vm.tipFraction
                            Layout.preferredWidth: 160
                        }
                        Label {
                            objectName: "tipProgressText"
                            text: vm.tipProgressText
                            textFormat: Text.PlainText
                            font: Theme.body
                            color: Theme.secondaryText
                        }
                    }
                    Label {
                        objectName: "tipError"
                        visible: !vm.tipDownloading && vm.tipError.length > 0
                        text: vm.tipError
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                    }
                    Button {
                        objectName: "tipButton"
                        visible: !vm.tipDownloading
                        text: vm.tipButton
                        enabled: vm.tipButtonEnabled
                        highlighted: true
                        onClicked: vm.tipAction()
                        // The style draws no focus on a highlighted button.
                        FocusFrame {}
                        Layout.topMargin: vm.tipError.length > 0 ? 2 : 4
                    }
                }
                ToolButton {
                    objectName: "tipDismiss"
                    text: "✕"
                    Layout.alignment: Qt.AlignTop
                    ToolTip.visible: hovered
                    ToolTip.text: "Dismiss"
                    onClicked: vm.dismissTip()
                }
            }
        }

        // The top bar.
        RowLayout {
            objectName: "topBar"
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8

            SegmentedPicker {
                objectName: "scopePicker"
                options: [{ key: "folders", title: "Folders" }, { key: "files", title: "All Files" }]
                current: root.page ? root.page.scope : "folders"
                onChosen: (key) => root.page.scope = key
                Layout.preferredWidth: 170
            }
            ToolButton {
                objectName: "upButton"
                visible: !root.filesScope
                enabled: vm.canGoUp
                text: "↑"
                font: Theme.headline
                ToolTip.visible: hovered
                ToolTip.text: "Enclosing folder (Ctrl+↑)"
                onClicked: vm.goUp()
            }
            // The trail: as wide as it needs while there is room; when there is not, it scrolls
            // sideways and shows its end, the open folder. The folder's sizes stand beside it.
            Flickable {
                id: crumbs
                objectName: "breadcrumbs"
                visible: !root.filesScope
                clip: true
                contentWidth: crumbRow.implicitWidth
                implicitHeight: crumbRow.implicitHeight
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.preferredWidth: crumbRow.implicitWidth
                Layout.maximumWidth: crumbRow.implicitWidth
                Layout.minimumWidth: Math.min(crumbRow.implicitWidth, 60)
                Layout.preferredHeight: crumbRow.implicitHeight
                onWidthChanged: contentX = Math.max(0, contentWidth - width)
                onContentWidthChanged: contentX = Math.max(0, contentWidth - width)

                RowLayout {
                    id: crumbRow
                    spacing: 3
                    Repeater {
                        model: vm.crumbs
                        delegate: RowLayout {
                            id: crumb
                            required property var modelData
                            required property int index
                            spacing: 3
                            Label {
                                visible: crumb.index > 0
                                text: "›"
                                font: Theme.caption
                                color: Theme.tertiaryText
                            }
                            AbstractButton {
                                objectName: "crumb"
                                text: crumb.modelData.label
                                implicitWidth: crumbLabel.implicitWidth + 8
                                implicitHeight: crumbLabel.implicitHeight + 6
                                onClicked: vm.go(crumb.modelData.path)
                                background: Rectangle {
                                    radius: 4
                                    color: parent.hovered ? Theme.track : "transparent"
                                }
                                FocusFrame {}
                                contentItem: Label {
                                    id: crumbLabel
                                    text: crumb.modelData.label
                                    textFormat: Text.PlainText
                                    font: crumb.modelData.last ? Theme.medium : Theme.body
                                    color: Theme.text
                                    horizontalAlignment: Text.AlignHCenter
                                }
                            }
                        }
                    }
                }
            }
            Label {
                objectName: "folderSummary"
                visible: !root.filesScope && vm.folderSummary.length > 0
                text: vm.folderSummary
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                Layout.leftMargin: 8
                Layout.minimumWidth: implicitWidth
            }
            Item {
                visible: !root.filesScope
                Layout.fillWidth: true
            }
            Label {
                objectName: "filesCaption"
                visible: root.filesScope
                text: vm.caption
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Slider {
                objectName: "previewSize"
                visible: root.mode === "grid"
                from: 90
                to: 320
                value: root.page ? root.page.tileSize : 150
                onMoved: root.page.tileSize = value
                Layout.preferredWidth: 90
                ToolTip.visible: hovered
                ToolTip.text: "Preview size"
            }
            SegmentedPicker {
                objectName: "modePicker"
                Accessible.name: "View"
                options: [{ key: "map", title: "Map", symbol: "square.grid.3x3.square", tip: "Map: area shows size" },
                          { key: "list", title: "List", symbol: "list.bullet", tip: "List" },
                          { key: "grid", title: "Previews", symbol: "square.grid.2x2", tip: "Previews" }]
                current: root.mode
                onChosen: (key) => root.page.mode = key
                Layout.preferredWidth: 120
            }
        }

        // The open folder lies on a disk that is away: its rows are the last scan's, and
        // nothing on it can move until it is back.
        RowLayout {
            objectName: "awayBar"
            visible: !root.filesScope && vm.awayText.length > 0
            spacing: 6
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                color: Theme.orange
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "awayText"
                text: vm.awayText
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        // The filters of All Files.
        RowLayout {
            objectName: "filterBar"
            visible: root.filesScope
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8

            Button {
                id: kindButton
                objectName: "kindMenuButton"
                // "&&" shows an "&" ("Photos, Videos & Music"); one alone would mark a mnemonic.
                text: vm.kindLabel.replace(/&/g, "&&") + "  ▾"
                font: Theme.callout
                onClicked: kindMenu.open()
                FittedMenu {
                    id: kindMenu
                    y: kindButton.height
                    Instantiator {
                        model: vm.kindMenu
                        delegate: MenuItem {
                            required property var modelData
                            text: modelData.divider ? "" : modelData.title.replace(/&/g, "&&")
                            enabled: !modelData.divider
                            height: modelData.divider ? 9 : implicitHeight
                            onTriggered: vm.chooseKinds(modelData.kinds)
                        }
                        onObjectAdded: (index, object) => kindMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => kindMenu.removeItem(object)
                    }
                }
            }
            ComboBox {
                objectName: "sizePicker"
                font: Theme.callout
                textRole: "title"
                valueRole: "value"
                model: [{ title: "Any size", value: 0 }, { title: "10 MB or more", value: 10 },
                        { title: "100 MB or more", value: 100 }, { title: "1 GB or more", value: 1000 }]
                currentIndex: root.page ? Math.max(0, indexOfValue(root.page.minSizeMB)) : 0
                onActivated: root.page.minSizeMB = currentValue
            }
            ComboBox {
                objectName: "agePicker"
                font: Theme.callout
                textRole: "title"
                valueRole: "value"
                implicitContentWidthPolicy: ComboBox.WidestText
                model: [{ title: "Any age", value: 0 }, { title: "Unused 3+ months", value: 90 },
                        { title: "Unused 6+ months", value: 180 }, { title: "Unused a year or more", value: 365 },
                        { title: "Unused 2+ years", value: 730 }]
                currentIndex: root.page ? Math.max(0, indexOfValue(root.page.idleDays)) : 0
                onActivated: root.page.idleDays = currentValue
            }
            CheckBox {
                objectName: "dupesOnly"
                text: "Has identical copies"
                font: Theme.callout
                checked: root.page ? root.page.dupesOnly : false
                onToggled: root.page.dupesOnly = checked
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "clearFilters"
                visible: vm.filtersOn
                text: "Clear Filters"
                flat: true
                font: Theme.callout
                onClicked: vm.clearFilters()
            }
        }

        Rectangle {
            color: Theme.separator
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        // The progress strip of a heavy load over rows already shown.
        ColumnLayout {
            visible: root.page !== null && root.page.loading && root.page.heavyLoad
                     && (vm.content === "browser" || vm.content === "map")
            spacing: 4
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Label {
                text: vm.loadLabel
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
            }
            ProgressBar {
                indeterminate: true
                Layout.fillWidth: true
            }
        }

        // The content.
        Item {
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Nothing scanned yet.
            Item {
                objectName: "emptyIndex"
                anchors.fill: parent
                visible: vm.content === "emptyIndex"
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 14
                    visible: vm.scanning
                    Spinner { running: true; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        text: "Indexing…"
                        font: Theme.body
                        color: Theme.secondaryText
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
                ColumnLayout {
                    anchors.centerIn: parent
                    visible: !vm.scanning
                    spacing: 10
                    EmptyStateView {
                        title: "Nothing indexed yet"
                        icon: "internaldrive"
                        description: "Scan your folders to see what takes up space."
                        Layout.preferredWidth: 420
                    }
                    Button {
                        objectName: "scanNowButton"
                        text: "Scan Now"
                        highlighted: true
                        onClicked: vm.scanNow()
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
            }

            // The start of a meaning search.
            ColumnLayout {
                objectName: "contentsStart"
                anchors.centerIn: parent
                visible: vm.content === "contentsStart"
                spacing: 12
                SymbolIcon {
                    name: "text.magnifyingglass"
                    color: Theme.tertiaryText
                    Layout.preferredWidth: 34
                    Layout.preferredHeight: 34
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: "Describe what you're looking for"
                    font: Theme.body
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignHCenter
                }
                RowLayout {
                    spacing: 8
                    Layout.alignment: Qt.AlignHCenter
                    Repeater {
                        model: ["invoices from last year", "screen recordings", "music I never play"]
                        delegate: Button {
                            required property string modelData
                            text: modelData
                            onClicked: root.setQuery(modelData)
                        }
                    }
                }
            }

            // Loading with nothing to show yet.
            ColumnLayout {
                objectName: "loading"
                anchors.centerIn: parent
                visible: vm.content === "loading"
                spacing: 14
                Spinner { running: true; Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "loadLabel"
                    text: vm.loadLabel
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignHCenter
                }
                ProgressBar {
                    visible: root.page !== null && root.page.heavyLoad
                    indeterminate: true
                    Layout.preferredWidth: 240
                    Layout.alignment: Qt.AlignHCenter
                }
            }

            // The file browser, as list or grid.
            ColumnLayout {
                anchors.fill: parent
                visible: vm.content === "browser"
                spacing: 0
                FileBrowser {
                    objectName: "fileBrowser"
                    appState: root.appState
                    items: vm.items
                    selection: root.page ? root.page.selection : []
                    emptyText: vm.emptyText
                    canOpenFolder: true
                    showControls: false
                    bar: false
                    forcedLayout: root.mode === "grid" ? "grid" : "list"
                    layoutKey: "browse"
                    onSelectionEdited: (paths) => root.page.selection = paths
                    onOpenFolder: (path) => vm.openFromBrowser(path)
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
                Button {
                    objectName: "showMore"
                    visible: vm.showMore
                    text: "Show More"
                    onClicked: vm.moreRows()
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 8
                }
            }

            // The map.
            TreemapView {
                objectName: "map"
                anchors.fill: parent
                anchors.margins: 8
                visible: vm.content === "map"
                appState: root.appState
                items: vm.mapItems
                selection: root.page ? root.page.selection : []
                canOpenFolder: true
                onSelectionEdited: (paths) => root.page.selection = paths
                onOpenFolder: (path) => vm.go(path)
            }
            EmptyStateView {
                objectName: "mapEmpty"
                anchors.fill: parent
                visible: vm.content === "mapEmpty"
                title: vm.emptyText
                icon: "tray"
            }
        }

        SelectionBar {
            objectName: "selectionBar"
            model: vm.barModel
            Layout.fillWidth: true
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Memories page: the tab picker with the tab's subtitle (or the photo search field), the
// photo-analysis strip, and the tab's content: a progress ring until the first answer, the
// empty-index placeholder, the year list beside its files, the Favorites empty state with the
// Ilvo actions, the photo search, or the file browser.
Item {
    id: root

    required property AppState appState
    readonly property MemoriesModel model: memories
    signal openSettings()

    MemoriesModel {
        id: memories
        appState: root.appState
        ilvo: AppServices.ilvo
        analyzer: AppServices.visual
        embed: AppServices.embed
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "memoriesHeader"
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8

            SegmentedPicker {
                objectName: "memoriesTabs"
                options: memories.tabKeys.map((key, i) => ({ key: key, title: memories.tabTitles[i] }))
                current: memories.tab
                onChosen: (key) => memories.tab = key
                Layout.preferredWidth: 360
            }
            TextField {
                id: searchField
                objectName: "photoSearchField"
                visible: memories.tab === "search"
                placeholderText: "Describe a photo"
                text: memories.searchText
                onTextEdited: memories.searchText = text
                onAccepted: memories.runSearch()
                font: Theme.body
                Layout.preferredWidth: 100
                Layout.fillWidth: true
            }
            Spinner {
                objectName: "searchBusy"
                visible: memories.tab === "search" && memories.searching
                running: true
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            Label {
                objectName: "memoriesSubtitle"
                visible: memories.tab !== "search"
                text: memories.subtitle
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 100
                Layout.fillWidth: true
            }
        }

        VisualStatusBar {
            objectName: "visualStatusBar"
            appState: root.appState
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }

        Loader {
            id: content
            objectName: "memoriesContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: memories.content === "loading" ? loadingView
                           : memories.content === "emptyIndex" ? emptyIndexView
                           : memories.content === "years" ? yearsView
                           : memories.content === "ilvoEmpty" ? ilvoEmptyView
                           : memories.content === "search" ? searchView : browserView
        }
    }

    Component {
        id: loadingView
        Item {
            Spinner {
                objectName: "memoriesLoading"
                anchors.centerIn: parent
                running: true
            }
        }
    }

    Component {
        id: emptyIndexView
        EmptyIndexView {
            objectName: "memoriesEmptyIndex"
            appState: root.appState
        }
    }

    Component {
        id: browserView
        FileBrowser {
            objectName: "memoriesBrowser"
            appState: root.appState
            items: memories.items
            selection: memories.selection
            emptyText: memories.browserEmptyText
            showNames: false
            sortable: memories.sortable
            layoutKey: "memories"
            onSelectionEdited: (paths) => memories.selection = paths
        }
    }

    Component {
        id: yearsView
        RowLayout {
            spacing: 0
            ListView {
                objectName: "yearList"
                model: memories.years
                clip: true
                spacing: 2
                topMargin: 8
                bottomMargin: 8
                leftMargin: 8
                rightMargin: 8
                Layout.preferredWidth: 220
                Layout.fillHeight: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: MemoryYearRow {
                    width: ListView.view.width - 16
                    chosen: modelData.year === memories.year
                    onChoose: (year) => memories.year = year
                }
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.separator
            }
            FileBrowser {
                objectName: "memoriesBrowser"
                appState: root.appState
                items: memories.items
                selection: memories.selection
                emptyText: memories.browserEmptyText
                showNames: false
                sortable: true
                layoutKey: "memories"
                onSelectionEdited: (paths) => memories.selection = paths
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    Component {
        id: ilvoEmptyView
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 440)
                spacing: 8
                EmptyStateView {
                    objectName: "ilvoEmpty"
                    title: "No memories found yet"
                    icon: "heart.text.square"
                    description: "Plenko looks at your photos, and Ilvo reads file names and folders, to find family, trips and milestones. Those are never suggested for trash."
                    Layout.fillWidth: true
                }
                RowLayout {
                    visible: memories.ilvoAction === "busy"
                    spacing: 8
                    Layout.alignment: Qt.AlignHCenter
                    Spinner {
                        running: true
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    Label {
                        objectName: "ilvoBusyText"
                        text: memories.ilvoBusyText
                        textFormat: Text.PlainText
                        font: Theme.callout
                        color: Theme.secondaryText
                    }
                }
                Button {
                    objectName: "ilvoAction"
                    visible: memories.ilvoAction !== "busy"
                    text: memories.ilvoAction === "ask" ? "Ask Ilvo" : "Set Up Ilvo"
                    highlighted: true
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: memories.ilvoAction === "ask" ? memories.askIlvo() : memories.setUpIlvo()
                }
            }
        }
    }

    Component {
        id: searchView
        MemoriesSearchBody {
            appState: root.appState
            memories: root.model
            onOpenSettings: root.openSettings()
        }
    }
}

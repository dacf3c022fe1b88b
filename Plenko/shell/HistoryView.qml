import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The History page: the tab bar (Trash or Shrunk, remembered) with the savings line beside
// it, and under a divider the list of the chosen tab.
Item {
    id: root

    required property AppState appState

    HistoryModel {
        id: page
        trashActions: root.appState.trashActions
        activity: root.appState.activity
        notices: root.appState.notices
        revision: root.appState.indexRevision
        quickLookState: root.appState.quickLook
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8

            TabBar {
                id: tabs
                objectName: "historyTabs"
                Layout.preferredWidth: 320
                currentIndex: page.tab === 0 ? 0 : 1
                onCurrentIndexChanged: if (currentIndex !== (page.tab === 0 ? 0 : 1)) page.tab = currentIndex
                HistoryTabButton {
                    objectName: "trashTab"
                    text: "Trash"
                    symbol: "trash"
                }
                HistoryTabButton {
                    objectName: "shrunkTab"
                    text: "Shrunk"
                    symbol: "arrow.down.right.and.arrow.up.left"
                }
            }
            Item { Layout.fillWidth: true }
            SavingsLine {
                objectName: "savingsLine"
                model: page.savings
                Layout.maximumWidth: root.width - 320 - 48
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }

        Loader {
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: page.tab === 0 ? trashList : shrunkList
        }
    }

    Component {
        id: trashList
        TrashHistoryList {
            model: page.trash
        }
    }
    Component {
        id: shrunkList
        EditHistoryList {
            model: page.edits
            history: page
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Search tab of the Memories page: the failed search's message, the results in the order
// found, the prompt with three example queries, or the offer to download or switch on the
// Photos part of the meaning model.
Item {
    id: root

    required property AppState appState
    required property MemoriesModel memories
    signal openSettings()

    FileBrowser {
        objectName: "searchResults"
        anchors.fill: parent
        visible: root.memories.searchBody === "results"
        appState: root.appState
        items: root.memories.items
        selection: root.memories.selection
        showNames: false
        sortable: false
        layoutKey: "memories"
        onSelectionEdited: (paths) => root.memories.selection = paths
    }

    ColumnLayout {
        visible: root.memories.searchBody !== "results"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 8

        EmptyStateView {
            objectName: "searchState"
            title: root.memories.searchBody === "error" ? root.memories.searchError
                 : root.memories.searchBody === "prompt" ? "Describe what's in the photo"
                 : "Search photos by what's in them"
            icon: root.memories.searchBody === "error" ? "exclamationmark.triangle" : "text.magnifyingglass"
            description: root.memories.searchBody === "prompt" ? "Type a few words and press Return."
                       : root.memories.searchBody === "offer" ? root.memories.offerDescription : ""
            Layout.fillWidth: true
        }
        RowLayout {
            visible: root.memories.searchBody === "prompt"
            spacing: 8
            Layout.alignment: Qt.AlignHCenter
            Repeater {
                model: root.memories.examples
                Button {
                    required property string modelData
                    objectName: "exampleQuery"
                    text: modelData
                    flat: true
                    onClicked: root.memories.useExample(modelData)
                }
            }
        }
        Spinner {
            visible: root.memories.searchBody === "offer" && root.memories.downloading
            running: true
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
        }
        Button {
            objectName: "offerButton"
            visible: root.memories.searchBody === "offer" && !root.memories.downloading
            text: root.memories.offerButton
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: root.memories.installPhotos()
        }
        Label {
            objectName: "settingsLink"
            visible: root.memories.searchBody === "offer" && !root.memories.downloading
            text: "Settings \u2192 Search & AI\u2026"
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.accent
            Layout.alignment: Qt.AlignHCenter
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.openSettings()
            }
        }
    }
}

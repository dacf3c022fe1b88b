import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The file browser of an open clean-up row, as every such list configures it: its items and
// height from the list's model, the host's selection, the shared "pile" layout (a list until
// the user picks the grid), no selection bar of its own (the host has one).
Rectangle {
    id: root

    required property AppState appState
    required property SuggestionFilesModel files
    property bool pinIlvo: false

    implicitHeight: files.listHeight
    radius: 8
    color: Theme.base
    border.color: Theme.separator
    clip: true

    FileBrowser {
        objectName: "suggestionBrowser"
        anchors.fill: parent
        anchors.margins: 1
        appState: root.appState
        items: root.files.items
        selection: root.files.host ? root.files.host.paths : []
        emptyText: "Nothing left in this group"
        actionable: root.files.actionable
        showNames: true
        showControls: true
        bar: false
        sortable: false
        layoutKey: "pile"
        defaultLayout: "list"
        pinIlvo: root.pinIlvo
        onSelectionEdited: (paths) => root.files.host.paths = paths
    }
}

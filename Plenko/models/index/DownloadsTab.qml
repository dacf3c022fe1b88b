import QtQuick
import QtQuick.Controls
import Plenko

// The settings window's "Downloads" tab: the Downloads pane in a scroll view, 20 points in from
// every side.
ScrollView {
    id: root
    objectName: "downloadsTab"

    required property AppState appState

    contentWidth: availableWidth
    clip: true

    Item {
        implicitWidth: root.availableWidth
        implicitHeight: pane.implicitHeight + 40

        ExtrasPanel {
            id: pane
            appState: root.appState
            x: 20
            y: 20
            width: parent.width - 40
        }
    }
}

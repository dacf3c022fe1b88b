import QtQuick
import QtQuick.Controls

// The busy spinner every page uses: the style's indicator, made only while `running` and shown
// and destroyed otherwise. The style's indicator, once made, goes on turning (and its window
// drawing frames) after it is stopped or hidden, even at no opacity.
Item {
    id: root

    property bool running: false
    // The space between the edge and the turning ring.
    property real padding: 6

    implicitWidth: 40
    implicitHeight: 40

    Loader {
        objectName: "spinnerIndicator"
        anchors.fill: parent
        active: root.running && root.visible
        sourceComponent: BusyIndicator {
            running: true
            padding: root.padding
        }
    }
}

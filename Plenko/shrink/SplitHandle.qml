import QtQuick
import Plenko

// The grip on the split line: a white bar the area's height and a round knob with a
// left-right arrow. It takes no pointer input; the surface's drag rule moves the line.
Item {
    id: root

    implicitWidth: 28

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 4
        height: parent.height
        color: Qt.rgba(0, 0, 0, 0.25)
        radius: 2
    }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 2
        height: parent.height
        color: "white"
    }
    Rectangle {
        anchors.centerIn: parent
        width: 32
        height: 32
        radius: 16
        color: Qt.rgba(0, 0, 0, 0.2)
    }
    Rectangle {
        objectName: "splitKnob"
        anchors.centerIn: parent
        width: 28
        height: 28
        radius: 14
        color: "white"
        SymbolIcon {
            anchors.centerIn: parent
            width: 14
            height: 14
            name: "arrow.left.and.right"
            color: Qt.rgba(0, 0, 0, 0.7)
        }
    }
}

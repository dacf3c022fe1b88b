import QtQuick
import Plenko

// The overview shown while zoomed: the whole first picture 140 points wide with the visible
// part outlined, in a rounded frame with 12 points of space around it. Clicks pass through.
Item {
    id: root

    required property CompareModel model

    implicitWidth: model.miniMapSize.width + 24
    implicitHeight: model.miniMapSize.height + 24

    Rectangle {
        // A soft shadow under the frame.
        x: 11
        y: 12
        width: root.model.miniMapSize.width + 2
        height: root.model.miniMapSize.height + 2
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.33)
    }
    Item {
        id: map
        x: 12
        y: 12
        width: root.model.miniMapSize.width
        height: root.model.miniMapSize.height
        clip: true

        ImagePane {
            anchors.fill: parent
            opacity: 0.85
            image: root.model.beforeImage
            drawRect: Qt.rect(0, 0, width, height)
        }
        Rectangle {
            objectName: "miniMapViewport"
            x: root.model.miniMapViewport.x
            y: root.model.miniMapViewport.y
            width: root.model.miniMapViewport.width
            height: root.model.miniMapViewport.height
            color: Qt.rgba(1, 1, 1, 0.12)
            border.color: "white"
            border.width: 1.5
        }
    }
    Rectangle {
        x: 12
        y: 12
        width: map.width
        height: map.height
        radius: 4
        color: "transparent"
        border.color: Qt.rgba(1, 1, 1, 0.5)
        border.width: 1
    }
}

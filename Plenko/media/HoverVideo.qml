import QtQuick
import QtMultimedia
import Plenko

// The silent looping video of a path under a resting pointer, cropped to the item when `fill`
// is set, else fitted inside it. `ready` turns true once its first frame is there; until then
// the owner keeps it invisible.
Item {
    id: root

    property string path
    property bool fill: false
    readonly property bool ready: player.ready

    VideoOutput {
        id: output
        objectName: "hoverVideoOutput"
        anchors.fill: parent
        fillMode: player.fill ? VideoOutput.PreserveAspectCrop : VideoOutput.PreserveAspectFit
        // The frames, where the software renderer draws no VideoOutput.
        SoftwareFrames { anchors.fill: parent }
    }

    HoverPlayerController {
        id: player
        objectName: "hoverPlayer"
        videoOutput: output
        fill: root.fill
        path: root.path
    }

    Component.onDestruction: player.dismantle()
}

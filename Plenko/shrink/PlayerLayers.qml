import QtQuick
import QtMultimedia
import Plenko

// The two videos of a comparison in the current mode and zoom: a VideoOutput per pane, each
// stretched over the zoom's rectangle for the common picture size and clipped to its pane;
// the second pane is cut at the split line (Split) or hidden while the first side is shown
// (Flip). The players are attached once, when the layers are made.
Rectangle {
    id: root

    required property CompareModel model
    readonly property bool sideBySide: model.mode === 1

    color: "black"

    Item {
        id: paneA
        width: root.sideBySide ? root.width / 2 - 1 : root.width
        height: root.height
        clip: true
        VideoOutput {
            id: outA
            objectName: "firstVideo"
            x: root.model.paneRect.x
            y: root.model.paneRect.y
            width: root.model.paneRect.width
            height: root.model.paneRect.height
            fillMode: VideoOutput.Stretch
            // The frames, where the software renderer draws no VideoOutput.
            SoftwareFrames { anchors.fill: parent }
        }
    }
    // The mask of the second pane: in Split the part right of the line.
    Item {
        readonly property real cut: root.model.mode === 0 ? root.width * root.model.split : 0
        x: root.sideBySide ? root.width / 2 + 1 : cut
        width: root.sideBySide ? root.width / 2 - 1 : root.width - cut
        height: root.height
        visible: root.model.mode !== 2 || root.model.showAfter
        clip: true
        Item {
            x: root.sideBySide ? 0 : -parent.cut
            width: root.sideBySide ? parent.width : root.width
            height: root.height
            VideoOutput {
                id: outB
                objectName: "secondVideo"
                x: root.model.paneRect.x
                y: root.model.paneRect.y
                width: root.model.paneRect.width
                height: root.model.paneRect.height
                fillMode: VideoOutput.Stretch
                SoftwareFrames { anchors.fill: parent }
            }
        }
    }

    Component.onCompleted: model.pair.attach(outA, outB)
}

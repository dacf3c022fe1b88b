import QtQuick
import Plenko

// The square picture of a path (a file, a folder or a "photos://" item), `side` points wide:
// the symbol of the file's type (or a folder's, for a `folder`) on a rounded tile at once, then the thumbnail store's picture,
// filling the square (cropped) when `fill` is set, else fitted inside it whole. The picture is
// asked for once the view is built with its side, and again when the path, the thumbnail
// epoch or the side's pixel bucket changes; a new side in the same bucket scales the picture
// already there. A video or an animated picture of 48 points or more plays silently
// while the pointer rests on it (unless motion is reduced); the still stays visible until the
// video's first frame is there. The preview takes no clicks or hover of its own.
Item {
    id: root

    property string path
    property real side: 72
    property bool fill: false
    // Whether the path is a folder, as the index knows it: the view asks nothing of the disk.
    property bool folder: false

    implicitWidth: side
    implicitHeight: side
    clip: true

    // The address of the picture being shown.
    readonly property string source: look.source
    readonly property bool playing: look.playing

    ThumbViewState {
        id: look
        path: root.path
        side: root.side
        reduceMotion: ReduceMotion.reduced
        hovering: hover.hovered
        videoReady: motion.item && look.video ? motion.item.ready : false
    }

    HoverHandler {
        id: hover
    }

    Rectangle {
        objectName: "thumbTile"
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        radius: Math.max(3, width * 0.16)
        color: Theme.track
        visible: picture.status !== Image.Ready

        SymbolIcon {
            objectName: "thumbSymbol"
            anchors.centerIn: parent
            width: parent.width * 0.5
            height: width
            name: ThumbIcon.symbol(root.path, root.folder)
            color: Theme.secondaryText
        }
    }

    Image {
        id: picture
        objectName: "thumbImage"
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        source: look.source
        asynchronous: true
        cache: false
        smooth: true
        fillMode: root.fill ? Image.PreserveAspectCrop : Image.PreserveAspectFit
    }

    Loader {
        id: motion
        objectName: "thumbMotion"
        anchors.fill: picture
        active: look.playing
        opacity: !look.video || look.videoReady ? 1 : 0
        sourceComponent: look.video ? videoLayer : framesLayer
    }

    Component {
        id: videoLayer
        HoverVideo {
            path: root.path
            fill: root.fill
        }
    }

    Component {
        id: framesLayer
        HoverFrames {
            path: root.path
            fill: root.fill
            px: look.px
        }
    }
}

import QtQuick
import Plenko

// The square picture of a path (a file, a folder or a "photos://" item), `side` points wide:
// the symbol of the file's type on a rounded tile at once, then the thumbnail store's picture,
// filling the square (cropped) when `fill` is set, else fitted inside it whole. The picture is
// asked for again when the path or the thumbnail epoch changes; a new side alone scales the
// picture already there.
Item {
    id: root

    property string path
    property real side: 72
    property bool fill: false

    implicitWidth: side
    implicitHeight: side
    clip: true

    // The address of the picture being shown; the side is the one at the time of asking.
    property string source: ""
    function reload() {
        source = Thumbs.source(path, side, Thumbs.epoch)
    }
    onPathChanged: reload()
    Component.onCompleted: reload()
    Connections {
        target: Thumbs
        function onEpochChanged() { root.reload() }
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
            name: ThumbIcon.symbol(root.path)
            color: Theme.secondaryText
        }
    }

    Image {
        id: picture
        objectName: "thumbImage"
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        source: root.source
        asynchronous: true
        cache: false
        smooth: true
        fillMode: root.fill ? Image.PreserveAspectCrop : Image.PreserveAspectFit
    }
}

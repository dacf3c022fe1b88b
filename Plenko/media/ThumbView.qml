import QtQuick
import Plenko

// The square picture of a path (a file, a folder or a "photos://" item), `side` points wide.
// For now it shows the symbol of the file's type on a rounded tile; `fill` chooses whether a
// picture of the file would fill the square or fit inside it.
Item {
    id: root

    property string path
    property real side: 72
    property bool fill: false

    implicitWidth: side
    implicitHeight: side

    Rectangle {
        objectName: "thumbTile"
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        radius: Math.max(3, width * 0.16)
        color: Theme.track

        SymbolIcon {
            objectName: "thumbSymbol"
            anchors.centerIn: parent
            width: parent.width * (root.fill ? 0.6 : 0.5)
            height: width
            name: ThumbIcon.symbol(root.path)
            color: Theme.secondaryText
        }
    }
}

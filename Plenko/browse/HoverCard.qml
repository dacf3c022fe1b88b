import QtQuick
import Plenko

// The floating card of the item under the pointer: its picture and facts and, for the
// libraries other programs manage, where their space is freed. The texts come from the card
// value (ItemCard); the card only lays them out. It takes no pointer events.
Rectangle {
    id: root

    required property itemCard card

    readonly property real textWidth: Math.min(420 - 20 - 64 - 10,
                                               Math.max(nameText.implicitWidth, sizeText.implicitWidth,
                                                        pathText.implicitWidth, 180))

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 20
    radius: 10
    color: Theme.popover
    border.color: Theme.popoverBorder
    border.width: 1

    Row {
        id: content
        x: 10
        y: 10
        spacing: 10

        ThumbView {
            objectName: "hoverThumb"
            anchors.verticalCenter: parent.verticalCenter
            width: 64
            height: 64
            side: 64
            path: root.card.path
            folder: root.card.isFolder
            fill: false
        }

        Column {
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            width: root.textWidth

            Text {
                id: nameText
                objectName: "hoverName"
                width: parent.width
                text: root.card.name
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                id: sizeText
                text: root.card.sizeText
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
            }
            Text {
                id: pathText
                objectName: "hoverPath"
                width: parent.width
                text: root.card.shortPath
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                objectName: "hoverDetail"
                visible: root.card.detail !== ""
                width: parent.width
                text: root.card.detail
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
            Text {
                objectName: "hoverNote"
                visible: root.card.note !== ""
                width: parent.width
                text: root.card.note
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.text
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 3
            }
        }
    }
}

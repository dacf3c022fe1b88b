import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The facts of one side under the pictures: its title in capitals, then the size with the
// change against the first side (the second card of a saving), the facts line and the 5 %
// warning; an em dash until the facts are known. CompareModel makes every text.
ColumnLayout {
    id: root

    required property var card

    spacing: 3

    Label {
        objectName: "cardTitle"
        text: root.card.title
        textFormat: Text.PlainText
        font.family: Theme.caption2.family
        font.pointSize: Theme.caption2.pointSize
        font.weight: Font.DemiBold
        color: Theme.secondaryText
    }
    RowLayout {
        visible: root.card.hasFacts
        spacing: 6
        Label {
            objectName: "cardSize"
            text: root.card.sizeText
            textFormat: Text.PlainText
            font.family: Theme.title3.family
            font.pointSize: Theme.title3.pointSize
            font.weight: Font.DemiBold
            color: Theme.text
            Layout.alignment: Qt.AlignBaseline
        }
        Label {
            objectName: "cardChange"
            visible: text !== ""
            text: root.card.change
            textFormat: Text.PlainText
            font.family: Theme.callout.family
            font.pointSize: Theme.callout.pointSize
            font.weight: Font.DemiBold
            color: root.card.changeGood ? Theme.green : Theme.orange
            Layout.alignment: Qt.AlignBaseline
        }
    }
    Label {
        objectName: "cardFacts"
        visible: root.card.hasFacts
        text: root.card.facts
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Layout.maximumWidth: 280
    }
    Label {
        objectName: "cardWarning"
        visible: root.card.hasFacts && text !== ""
        text: root.card.warning
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
        Layout.maximumWidth: 280
    }
    Label {
        objectName: "cardDash"
        visible: !root.card.hasFacts
        text: "\u2014"
        font: Theme.title3
        color: Theme.tertiaryText
    }
}

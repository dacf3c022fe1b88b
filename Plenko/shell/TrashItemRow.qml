import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One item of an open batch: a green arrow once it is back, else the Trash symbol; its path
// on one line; its size.
Item {
    id: root

    property string icon
    property bool isRestored
    property string pathText
    property string sizeText

    implicitHeight: 26

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16 + 12 + 12 + 62 + 12
        anchors.rightMargin: 24
        spacing: 8

        SymbolIcon {
            objectName: "itemIcon"
            name: root.icon
            color: root.isRestored ? Theme.green : Theme.secondaryText
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Label {
            objectName: "itemPath"
            text: root.pathText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.text
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        Label {
            objectName: "itemSize"
            text: root.sizeText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
        }
    }
}

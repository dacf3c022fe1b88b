pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The toolbar's scan button: "Stop Scan" while a scan runs, else "Scan" (Ctrl+R, with the
// roots in its help text).
Button {
    id: root

    required property ContentModel content

    text: content.scanButtonTitle
    font: Theme.body
    leftPadding: 12
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    hoverEnabled: true
    onClicked: content.pressScanButton()

    PlainToolTip {
        visible: parent.hovered && content.scanHelp !== ""
        delay: 600
        text: content.scanHelp
    }

    contentItem: RowLayout {
        spacing: 7
        SymbolIcon {
            objectName: "scanIcon"
            name: root.content.scanButtonIcon
            color: root.content.scanning ? Theme.red : Theme.text
            Layout.preferredWidth: 15
            Layout.preferredHeight: 15
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: Theme.text
            Layout.alignment: Qt.AlignVCenter
        }
    }
}

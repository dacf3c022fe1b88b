import QtQuick
import QtQuick.Controls
import Plenko

// A permission's status as a small coloured capsule: "Checking…", the granted or refused
// label, or "Not needed", in the tone PermissionCards gives ("green", "orange" or
// "secondary").
Rectangle {
    id: root

    property string text
    property string tone: "secondary"

    readonly property color toneColor: tone === "green" ? Theme.green
                                     : tone === "orange" ? Theme.orange : Theme.secondaryText

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(toneColor.r, toneColor.g, toneColor.b, 0.15)

    Label {
        id: label
        objectName: "statusPill"
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font.pointSize: Theme.caption.pointSize
        font.weight: Font.DemiBold
        color: root.toneColor
    }
}

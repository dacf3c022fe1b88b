import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One card of the permissions panel: the icon in its column, then the title with the status
// pill (its text and tone) at the right, the explanation (wrapped, never cut) and the card's controls, given as
// children.
Rectangle {
    id: root

    property string icon
    property string title
    property string text
    property string pillText
    property string pillTone: "secondary"
    // Whether the card shows controls under its explanation.
    property bool hasActions: true
    default property alias actions: actionColumn.data

    implicitHeight: row.implicitHeight + 24
    radius: 10
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Item {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 26
            Layout.alignment: Qt.AlignTop
            SymbolIcon {
                name: root.icon
                color: Theme.accent
                width: 24
                height: 24
            }
        }

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    objectName: "permissionTitle"
                    text: root.title
                    textFormat: Text.PlainText
                    font: Theme.headline
                    color: Theme.text
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                StatusPill {
                    text: root.pillText
                    tone: root.pillTone
                }
            }
            Label {
                objectName: "permissionText"
                text: root.text
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                id: actionColumn
                spacing: 6
                visible: root.hasActions
                Layout.fillWidth: true
                Layout.topMargin: 2
            }
        }
    }
}

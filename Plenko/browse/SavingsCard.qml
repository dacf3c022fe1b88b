pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The full savings card: its title with the caption, the total, one chip for each kind of
// saving (zero ones too), and what is still in the Trash. Nothing shows until there is a saving.
Rectangle {
    id: root

    required property QtObject model

    visible: root.model.isShown
    implicitWidth: Math.min(560, column.implicitWidth + 32)
    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            spacing: 10
            Label {
                objectName: "savingsCardTitle"
                text: root.model.titleText
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.text
            }
            Label {
                objectName: "savingsCaption"
                text: root.model.captionText
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
            }
        }
        Label {
            objectName: "savingsCardTotal"
            text: root.model.totalText
            textFormat: Text.PlainText
            font.pointSize: Theme.basePoint + 12
            font.weight: Font.DemiBold
            color: Theme.accent
        }
        RowLayout {
            spacing: 8
            Repeater {
                model: root.model.chipList
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    implicitWidth: chipRow.implicitWidth + 20
                    implicitHeight: chipRow.implicitHeight + 10
                    radius: height / 2
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
                    RowLayout {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 5
                        SymbolIcon {
                            name: chip.modelData.icon
                            color: Theme.text
                            Layout.preferredWidth: 13
                            Layout.preferredHeight: 13
                        }
                        Label {
                            text: chip.modelData.title
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: Theme.text
                        }
                        Label {
                            text: chip.modelData.sizeText
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }
        Label {
            objectName: "savingsTrashNote"
            visible: text !== ""
            text: root.model.trashNote
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered && root.Window.window !== null
    ToolTip.delay: 600
    ToolTip.text: "Space freed by files Plenko moved to the Trash (and you didn't put back) once the Trash was emptied, and by shrinking files. Until the Trash is emptied, what is in it frees no space. Hard-linked files free no space while their other links remain."
}

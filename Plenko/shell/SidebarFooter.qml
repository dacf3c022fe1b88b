pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// Under the sidebar list: the automatic-proxy warning, the Full Disk Access warning (each only
// when it applies) and the History button, in that order.
Item {
    id: root

    required property ContentModel content

    implicitHeight: stack.implicitHeight + 20

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        component Warning: AbstractButton {
            id: warning
            property string symbol
            property string help
            Layout.fillWidth: true
            hoverEnabled: true
            PlainToolTip {
                visible: parent.hovered
                delay: 600
                text: parent.help
            }
            contentItem: RowLayout {
                spacing: 6
                SymbolIcon {
                    name: warning.symbol
                    color: Theme.orange
                    Layout.preferredWidth: 13
                    Layout.preferredHeight: 13
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                }
                Label {
                    text: warning.text
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.orange
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
            }
            background: Item {}
        }

        Warning {
            objectName: "proxyWarning"
            visible: root.content.proxyWarning
            symbol: "wifi.exclamationmark"
            text: "A scan can knock out websites until you restart. Turn off the automatic proxy."
            help: "This computer looks up a proxy named wpad before opening websites. When that lookup fails, "
                  + "every app keeps the failure until you restart. In Settings \u203a Permissions, turn off "
                  + "Auto Proxy Discovery and Automatic Proxy Configuration."
            onClicked: root.content.openNetworkSettings()
        }
        Warning {
            objectName: "fullDiskWarning"
            visible: root.content.fullDiskWarning
            symbol: "exclamationmark.triangle.fill"
            text: "Some folders are skipped. Allow Full Disk Access"
            help: "Opens Settings \u203a Permissions"
            onClicked: root.content.openFullDiskSettings()
        }

        AbstractButton {
            id: history
            objectName: "historyButton"
            Layout.fillWidth: true
            hoverEnabled: true
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Put back anything Plenko moved to the Trash or compressed"
            onClicked: root.content.showHistory()
            background: Rectangle {
                radius: 6
                color: root.content.historyShown ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.10)
                                                 : (history.hovered ? Qt.rgba(Theme.text.r, Theme.text.g,
                                                                              Theme.text.b, 0.05) : "transparent")
            }
            contentItem: RowLayout {
                spacing: 8
                SymbolIcon {
                    name: "clock.arrow.circlepath"
                    color: Theme.secondaryText
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                }
                Label {
                    text: "History"
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.text
                    Layout.fillWidth: true
                }
            }
        }
    }
}

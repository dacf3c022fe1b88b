import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The home page without an index: what a scan does, "Scan Now" and a way to the folders.
Item {
    id: root

    required property OverviewPage page
    signal chooseFolders()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 10

        SymbolIcon {
            name: "internaldrive"
            color: Theme.tertiaryText
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
        }
        Label {
            objectName: "emptyTitle"
            text: "No index yet"
            textFormat: Text.PlainText
            font: Theme.title3
            color: Theme.text
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "emptyText"
            text: root.page.emptyDescription
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Button {
            objectName: "scanNowButton"
            text: "Scan Now"
            highlighted: true
            font: Theme.headline
            padding: 10
            leftPadding: 22
            rightPadding: 22
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            onClicked: root.page.scanNow()
        }
        Label {
            objectName: "chooseFolders"
            text: "Choose folders…"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.accent
            Layout.alignment: Qt.AlignHCenter
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: root.chooseFolders() }
        }
    }
}

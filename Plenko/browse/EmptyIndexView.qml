import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// What a page over the index shows while nothing is indexed: what a scan does and "Scan Now",
// which scans the chosen folders.
Item {
    id: root

    required property AppState appState

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8

        EmptyStateView {
            title: "Nothing indexed yet"
            icon: "internaldrive"
            description: "Scan your folders to see what takes up space."
            Layout.fillWidth: true
        }
        Button {
            objectName: "scanNowButton"
            text: "Scan Now"
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: root.appState.scanRun.scanNow()
        }
    }
}

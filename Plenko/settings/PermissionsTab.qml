import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window's "Permissions" tab: the permissions panel and "Show Welcome Guide
// Again", which shows the first-run guide over the main window again.
ScrollView {
    id: root

    required property AppState appState
    property DataSettings dataSettings: null

    objectName: "permissionsTab"
    clip: true
    contentWidth: availableWidth

    ColumnLayout {
        width: root.availableWidth
        spacing: 12

        PermissionsPanel {
            permissions: root.appState.permissions
            appState: root.appState
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 20
            Layout.rightMargin: 20
        }
        Button {
            objectName: "showWelcomeAgain"
            text: "Show Welcome Guide Again"
            enabled: root.dataSettings !== null
            onClicked: root.dataSettings.showWelcomeGuide()
            Layout.leftMargin: 20
            Layout.bottomMargin: 20
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window, until its panes are built.
ApplicationWindow {
    id: root

    title: "Settings"
    color: Theme.window
    width: 560
    height: 380
    minimumWidth: 480
    minimumHeight: 320

    PagePlaceholderView {
        anchors.fill: parent
        title: "Settings"
        icon: "gearshape"
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The toast: the message in a capsule 56 points above the window's bottom edge, with "Undo"
// (Ctrl+Z) when it stands for a Trash batch. It slides in from the bottom edge while fading
// in, and out the same way; its controller clears it after its time.
Item {
    id: root

    required property AppState appState
    required property ToastController controller

    readonly property bool showing: appState.hasToast
    // The last toast's texts stay while it slides out.
    property string text
    property string undoBatch
    onShowingChanged: remember()
    Connections {
        target: root.appState
        function onToastChanged() { root.remember() }
    }
    function remember() {
        if (!appState.hasToast) return
        text = appState.toastText
        undoBatch = appState.toastUndoBatch
    }
    Component.onCompleted: remember()

    width: capsule.width
    height: capsule.height + 56
    visible: capsule.opacity > 0

    Shortcut {
        sequence: "Ctrl+Z"
        enabled: root.showing && root.appState.toastUndoBatch !== ""
        onActivated: root.controller.undo()
    }

    // The shadow: two soft layers under the capsule.
    Repeater {
        model: [6, 4, 2]
        delegate: Rectangle {
            required property int modelData
            x: capsule.x - modelData
            y: capsule.y - modelData + 2
            width: capsule.width + 2 * modelData
            height: capsule.height + 2 * modelData
            radius: height / 2
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.12 : 0.035)
            opacity: capsule.opacity
        }
    }

    Rectangle {
        id: capsule
        objectName: "toastCapsule"
        width: row.implicitWidth + 32
        height: Math.max(36, row.implicitHeight + 20)
        radius: Math.min(height / 2, 18)
        color: Qt.rgba(Theme.popover.r, Theme.popover.g, Theme.popover.b, 0.97)
        border.color: Qt.rgba(Theme.popoverBorder.r, Theme.popoverBorder.g, Theme.popoverBorder.b,
                              Theme.popoverBorder.a * 0.7)
        y: root.showing ? 0 : root.height
        opacity: root.showing ? 1 : 0

        Behavior on y { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 220 } }

        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 12

            Label {
                objectName: "toastText"
                text: root.text
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.text
                // A long message (one that names another user's files) wraps rather than
                // losing its middle.
                Layout.maximumWidth: 640
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.alignment: Qt.AlignVCenter
            }
            Button {
                objectName: "toastUndo"
                visible: root.undoBatch !== ""
                text: "Undo"
                font: Theme.callout
                flat: false
                topPadding: 3
                bottomPadding: 3
                leftPadding: 10
                rightPadding: 10
                onClicked: root.controller.undo()
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A window-modal alert or sheet that follows `shown`: it opens while `shown` is true, and
// closing it by a button, Escape or any other way reports accepted or rejected, so that its
// owner writes the "off" value back.
Popup {
    id: root

    required property bool shown
    property string title
    signal accepted()
    signal rejected()
    property string message
    property string acceptText: "OK"
    property string rejectText: ""  // empty: no second button
    // The accept button deletes or cannot be undone: drawn in red.
    property bool destructive: false
    // Shown under the message, as wide as the sheet: what the choice is about (a list, say).
    default property alias details: detailsHolder.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Focused, so that Escape reaches it.
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(460, parent ? parent.width - 80 : 460)
    padding: 22
    topPadding: 20

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    // Escape and other closes count as the cancel choice.
    onClosed: if (shown && !decided) rejected()
    onOpened: decided = false
    property bool decided: false

    background: Rectangle {
        radius: 10
        color: Theme.popover
        border.color: Theme.popoverBorder
    }

    contentItem: ColumnLayout {
        spacing: 10
        Label {
            objectName: "dialogTitle"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.headline
            color: Theme.text
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "dialogMessage"
            visible: text !== ""
            text: root.message
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item {
            id: detailsHolder
            visible: children.length > 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.topMargin: 10
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "dialogReject"
                visible: root.rejectText !== ""
                text: root.rejectText
                onClicked: { root.decided = true; root.close(); root.rejected() }
            }
            Button {
                objectName: "dialogAccept"
                text: root.acceptText
                highlighted: true
                onClicked: { root.decided = true; root.close(); root.accepted() }
                palette.button: root.destructive ? Theme.red : root.palette.button
                palette.buttonText: root.destructive ? "white" : root.palette.buttonText
            }
        }
    }
}

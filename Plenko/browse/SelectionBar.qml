import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The strip under a file list while items are selected: count and size, Deselect, and the
// actions on all of them. Takes no room while nothing is selected; slides up and fades in.
Item {
    id: root

    required property SelectionBarModel model
    readonly property bool shown: model !== null && model.count > 0
    // Too narrow for every label (a small window): Quick Look, Shrink and Show in File Manager
    // keep only their symbols, their names in tooltips, so that no label is cut.
    readonly property bool compact: row.width < fullWidth
    readonly property real fullWidth: summary.implicitWidth + deselect.implicitWidth + wide(quickLook, quickLookText)
        + (shrink.visible ? wide(shrink, shrinkText) + addToShrinker.implicitWidth + 2 * row.spacing : 0)
        + wide(reveal, revealText) + trash.implicitWidth + 5 * row.spacing

    // A button's width with its label, whatever it shows now.
    function wide(button, metrics) {
        const icon = button.icon.source.toString() !== "" ? button.icon.width + button.spacing : 0
        return Math.max(button.implicitBackgroundWidth + button.leftInset + button.rightInset,
                        button.leftPadding + button.rightPadding + icon + Math.ceil(metrics.advanceWidth))
    }
    TextMetrics { id: quickLookText; font: quickLook.font; text: quickLook.text }
    TextMetrics { id: shrinkText; font: shrink.font; text: shrink.text }
    TextMetrics { id: revealText; font: reveal.font; text: reveal.text }

    // Ctrl+Backspace: the Trash button's action, wherever the bar is shown, except while a text
    // field has the keys (there it deletes a word).
    Shortcut {
        sequence: "Ctrl+Backspace"
        enabled: {
            if (!root.shown || !root.visible) return false
            const focused = root.Window.activeFocusItem
            return !(focused && focused.hasOwnProperty("cursorPosition"))
        }
        onActivated: root.model.trash()
    }

    clip: true
    implicitHeight: shown ? row.implicitHeight + 17 : 0
    Behavior on implicitHeight {
        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.window
        opacity: root.shown ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: Theme.separator
        }

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10

            Label {
                id: summary
                objectName: "selectionSummary"
                text: root.model ? root.model.summary : ""
                textFormat: Text.PlainText
                font: Theme.medium
                color: Theme.text
            }
            Button {
                id: deselect
                objectName: "deselectButton"
                text: "Deselect"
                flat: true
                onClicked: root.model.clear()
            }
            Item { Layout.fillWidth: true }
            Button {
                id: quickLook
                objectName: "quickLookButton"
                text: "Quick Look"
                icon.source: "qrc:/Plenko/icons/eye.svg"
                display: root.compact ? AbstractButton.IconOnly : AbstractButton.TextBesideIcon
                PlainToolTip {
                    visible: root.compact && parent.hovered
                    delay: 600
                    text: parent.text
                }
                onClicked: root.model.quickLook()
            }
            Button {
                id: shrink
                objectName: "shrinkButton"
                visible: root.model !== null && root.model.canShrink
                text: "Shrink"
                icon.source: "qrc:/Plenko/icons/arrow.down.right.and.arrow.up.left.svg"
                display: root.compact ? AbstractButton.IconOnly : AbstractButton.TextBesideIcon
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: root.compact ? "Shrink: make smaller copies of the selected photos and videos"
                                           : "Make smaller copies of the selected photos and videos"
                onClicked: root.model.shrink()
            }
            Button {
                id: addToShrinker
                objectName: "addToShrinkerButton"
                visible: root.model !== null && root.model.canShrink
                text: "Add to Shrinker"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Queue them in Shrink and stay here"
                onClicked: root.model.addToShrinker()
            }
            Button {
                id: reveal
                objectName: "revealButton"
                text: "Show in File Manager"
                icon.source: "qrc:/Plenko/icons/folder.fill.svg"
                display: root.compact ? AbstractButton.IconOnly : AbstractButton.TextBesideIcon
                PlainToolTip {
                    visible: root.compact && parent.hovered
                    delay: 600
                    text: parent.text
                }
                onClicked: root.model.reveal()
            }
            Button {
                id: trash
                objectName: "trashButton"
                text: root.model ? root.model.trashLabel : ""
                icon.source: "qrc:/Plenko/icons/trash.svg"
                icon.color: "white"
                palette.button: Theme.red
                palette.buttonText: "white"
                highlighted: true
                onClicked: root.model.trash()
            }
        }
    }
}

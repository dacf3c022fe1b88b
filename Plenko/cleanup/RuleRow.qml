import QtQuick
import QtQuick.Controls
import Plenko

// One rule of the rule list: a meaning rule's sparkles, quoted description and strictness
// word, or a pattern; the note; then "built in" or the delete button. Placed by hand rather
// than by a layout: a wrapping pattern changes the row's height with its width.
Item {
    id: root

    required property int index
    required property bool isMeaning
    required property string text
    required property string strictnessWord
    required property string note
    required property bool hasNote
    required property bool isBuiltin

    signal deleteRequested(int index)

    // The room left of the trailing item, and the widths of what shares it.
    readonly property real room: width - trailing.width - 12
    readonly property real fixedWidth: (isMeaning ? icon.width + line.spacing : 0)
                                       + (strictness.visible ? strictness.implicitWidth + line.spacing : 0)
    readonly property real noteWanted: hasNote ? Math.ceil(fullNote.advanceWidth) + 1 : 0
    // The text takes what it needs, leaving the note at least a third of the room.
    readonly property real textWidth: Math.min(Math.ceil(fullText.advanceWidth) + 1,
                                               Math.max(room - fixedWidth - Math.min(noteWanted + line.spacing,
                                                                                     room / 3),
                                                        room / 2))
    readonly property real noteWidth: Math.max(0, Math.min(noteWanted, room - fixedWidth - textWidth - line.spacing))

    implicitHeight: Math.max(line.height, trailing.height, 20)

    TextMetrics { id: fullText; font: ruleText.font; text: root.text }
    TextMetrics { id: fullNote; font: ruleNote.font; text: root.note }

    Row {
        id: line
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        SymbolIcon {
            id: icon
            visible: root.isMeaning
            name: "sparkles"
            color: Theme.secondaryText
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: ruleText
            objectName: "ruleText"
            width: root.textWidth
            text: root.text
            textFormat: Text.PlainText
            font.family: root.isMeaning ? Theme.body.family : "monospace"
            font.pointSize: Theme.body.pointSize
            color: Theme.text
            // A description stays on one line; a pattern wraps rather than hide a part of it.
            wrapMode: root.isMeaning ? Text.NoWrap : Text.WrapAnywhere
            elide: root.isMeaning ? Text.ElideRight : Text.ElideNone
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: strictness
            objectName: "ruleStrictness"
            visible: text !== ""
            text: root.strictnessWord
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: ruleNote
            objectName: "ruleNote"
            visible: root.hasNote && root.noteWidth > 0
            width: root.noteWidth
            text: root.note
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            elide: Text.ElideRight
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Item {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: root.isBuiltin ? builtin.implicitWidth : deleteButton.width
        height: root.isBuiltin ? builtin.implicitHeight : deleteButton.height

        Label {
            id: builtin
            objectName: "ruleBuiltin"
            visible: root.isBuiltin
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "built in"
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
        }
        AbstractButton {
            id: deleteButton
            objectName: "ruleDelete"
            visible: !root.isBuiltin
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            ToolTip.visible: hovered
            ToolTip.text: "Delete"
            onClicked: root.deleteRequested(root.index)
            contentItem: SymbolIcon {
                name: "minus.circle"
                color: deleteButton.hovered ? Theme.red : Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.8)
            }
        }
    }
}

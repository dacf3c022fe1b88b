import QtQuick
import QtQuick.Controls

// The tooltip for every text that may hold a user's file or folder name, a path or a message
// from outside: shown as plain text. The style's own tooltip (and the attached ToolTip.text,
// which uses it) reads markup, so a file named "<b>x</b>" would show bold and "<img src=…>"
// would load a picture. Put it inside the item it explains:
//     PlainToolTip { visible: hover.hovered; delay: 600; text: root.path }
// The label is laid out only while the tooltip is shown: a grid binds a tooltip per tile at
// each re-sort or scroll, and laying out every hidden one cost more than the tiles' own texts.
ToolTip {
    id: control

    contentItem: Text {
        text: control.visible ? control.text : ""
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: control.palette.toolTipText
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A push button with a symbol before its text; `compact` shows the symbol alone (narrow
// windows), the text then being the tooltip unless the button has one of its own.
Button {
    id: root

    property string symbol
    property bool compact: false

    font: Theme.body
    implicitWidth: compact ? implicitContentWidth + 20
                           : Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                      implicitContentWidth + leftPadding + rightPadding)
    contentItem: RowLayout {
        spacing: 5
        SymbolIcon {
            visible: root.symbol !== ""
            name: root.symbol
            color: !root.enabled ? Theme.tertiaryText : root.highlighted ? "white" : Theme.text
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Label {
            visible: !root.compact
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: !root.enabled ? Theme.tertiaryText : root.highlighted ? "white" : Theme.text
        }
    }

    PlainToolTip {
        visible: parent.compact && parent.hovered
        text: parent.text
        delay: 600
    }
}

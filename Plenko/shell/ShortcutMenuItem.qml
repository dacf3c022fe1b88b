import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A menu item that shows its action's shortcut at its right edge, as desktop menus do (the
// Qt Quick menu item shows only the text).
MenuItem {
    id: root

    // The shortcut as the platform writes it ("Ctrl+R"); empty without one.
    readonly property string shortcutText: probe.nativeText

    // Only reads the sequence: the action's own shortcut does the work.
    Shortcut {
        id: probe
        enabled: false
        sequence: root.action && root.action.shortcut !== undefined ? root.action.shortcut : ""
    }

    contentItem: RowLayout {
        spacing: 24
        Label {
            text: root.text.replace(/&(.)/g, "$1")
            textFormat: Text.PlainText
            font: root.font
            color: root.enabled ? (root.highlighted ? root.palette.highlightedText : root.palette.windowText)
                                : root.palette.placeholderText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            objectName: "menuShortcut"
            visible: text !== ""
            text: root.shortcutText
            textFormat: Text.PlainText
            font: root.font
            color: root.enabled ? (root.highlighted ? root.palette.highlightedText : root.palette.placeholderText)
                                : root.palette.placeholderText
        }
    }
}

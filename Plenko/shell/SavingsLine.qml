import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The short form of the savings card: "Saved" and the total, then the details, on one line
// where they fit and on more where they do not (never cut). Nothing shows until there is a
// saving.
RowLayout {
    id: root

    required property QtObject model

    visible: root.model.isShown
    spacing: 6

    SymbolIcon {
        name: "sparkles"
        color: Theme.accent
        Layout.preferredWidth: 14
        Layout.preferredHeight: 14
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
    }
    Label {
        objectName: "savingsTotal"
        text: root.model.compactTotal
        textFormat: Text.PlainText
        font: Qt.font({ family: Theme.callout.family, pointSize: Theme.callout.pointSize, weight: Font.Medium })
        color: Theme.text
        Layout.alignment: Qt.AlignTop
    }
    Label {
        objectName: "savingsDetails"
        text: root.model.compactDetails
        textFormat: Text.PlainText
        font: Theme.callout
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.alignment: Qt.AlignTop
    }

    HoverHandler {
        id: hover
    }
    PlainToolTip {
        visible: hover.hovered && root.Window.window !== null
        delay: 600
        text: root.model.compactHelp
    }
}

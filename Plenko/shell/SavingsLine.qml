import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The one-line form of the savings card: "Saved" and the total, then the details, cut at the
// end when they do not fit. Nothing shows until there is a saving.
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
    }
    Label {
        objectName: "savingsTotal"
        text: root.model.compactTotal
        textFormat: Text.PlainText
        font: Qt.font({ family: Theme.callout.family, pointSize: Theme.callout.pointSize, weight: Font.Medium })
        color: Theme.text
    }
    Label {
        objectName: "savingsDetails"
        text: root.model.compactDetails
        textFormat: Text.PlainText
        font: Theme.callout
        color: Theme.secondaryText
        elide: Text.ElideRight
        maximumLineCount: 1
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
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

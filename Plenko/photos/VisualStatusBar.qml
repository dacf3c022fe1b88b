import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The strip under the Memories header: the running pass with its progress, its photo and
// Stop; or how many photos and videos wait to be looked at, with "Look at Photos"; or nothing,
// taking no space.
Rectangle {
    id: root

    required property AppState appState
    readonly property VisualStatusModel model: strip

    VisualStatusModel {
        id: strip
        appState: root.appState
        analyzer: AppServices.visual
    }

    readonly property bool shown: strip.mode !== "none"
    implicitHeight: shown ? row.implicitHeight + 12 : 0
    visible: shown
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 10

        SymbolIcon {
            name: "eye"
            color: Theme.secondaryText
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        ProgressBar {
            objectName: "visualProgress"
            visible: strip.mode === "running"
            from: 0
            to: strip.progressTotal
            value: strip.progressValue
            Layout.preferredWidth: 140
        }
        Label {
            objectName: "visualRunningText"
            visible: strip.mode === "running"
            text: strip.runningText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.text
        }
        Label {
            objectName: "visualCurrent"
            visible: strip.mode === "running" && text !== ""
            text: strip.currentName
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Layout.maximumWidth: 320
        }
        Label {
            objectName: "visualPrompt"
            visible: strip.mode === "prompt"
            text: strip.promptText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            elide: Text.ElideRight
            // Room comes from the row, so the button always shows.
            Layout.preferredWidth: 100
            Layout.fillWidth: true
        }
        Item {
            visible: strip.mode === "running"
            Layout.fillWidth: true
        }
        Button {
            objectName: "visualStop"
            visible: strip.mode === "running"
            text: "Stop"
            font: Theme.callout
            onClicked: strip.stop()
        }
        Button {
            objectName: "visualLook"
            visible: strip.mode === "prompt"
            text: "Look at Photos"
            font: Theme.callout
            onClicked: strip.lookAtPhotos()
        }
    }
}

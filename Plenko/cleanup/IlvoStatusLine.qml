pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Clean Up page's Ilvo status line: one rounded row that says what Ilvo is doing and
// carries its buttons (set up, ask, pause, retry, read photos). Which line shows and every text
// in it come from IlvoStatusModel; nothing shows when there is nothing to say.
Rectangle {
    id: root

    required property AppState appState
    readonly property IlvoStatusModel status: IlvoStatusModel {
        indexRevision: root.appState.indexRevision
        ilvo: AppServices.ilvo
        analyzer: AppServices.visual
    }
    readonly property string line: status.line

    visible: line !== "none"
    implicitHeight: visible ? row.implicitHeight + 20 : 0
    implicitWidth: 560
    radius: 10
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, Theme.dark ? 0.08 : 0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        ProgressRing {
            objectName: "ilvoSpinner"
            visible: root.line === "waiting" || root.line === "installing" || root.line === "loading"
            indeterminate: true
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        SymbolIcon {
            objectName: "ilvoSymbol"
            visible: root.line === "failed" || root.line === "summary" || root.line === "hint"
            name: root.line === "failed" ? "exclamationmark.triangle" : "person.wave.2"
            color: root.line === "failed" ? Theme.orange : Theme.secondaryText
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        ProgressBar {
            objectName: "ilvoBar"
            visible: root.line === "progress"
            from: 0
            to: root.status.barTotal
            value: root.status.barValue
            Layout.preferredWidth: 120
            Layout.preferredHeight: 6
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            Label {
                id: mainText
                objectName: "ilvoText"
                visible: text.length > 0
                text: root.status.text
                textFormat: Text.PlainText
                font.family: Theme.callout.family
                font.pointSize: Theme.callout.pointSize
                color: Theme.text
                wrapMode: root.line === "failed" ? Text.NoWrap : Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: root.line === "failed" ? 1 : 3
                Layout.fillWidth: true

                HoverHandler { id: textHover }
                PlainToolTip {
                    visible: textHover.hovered && root.status.tooltip.length > 0
                    text: root.status.tooltip
                    delay: 500
                }
            }
            Label {
                objectName: "ilvoSecondText"
                visible: text.length > 0
                text: root.status.secondText
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "ilvoMemories"
            visible: root.line === "progress" && text.length > 0
            text: root.status.memoriesText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
        }

        Button {
            objectName: "ilvoStopWaiting"
            visible: root.line === "waiting"
            text: "Stop"
            ToolTip.visible: hovered
            ToolTip.text: "Stops looking. Ilvo will not read the photos."
            ToolTip.delay: 500
            onClicked: root.status.stopWaiting()
        }
        Button {
            objectName: "ilvoPause"
            visible: root.line === "progress"
            text: "Pause"
            ToolTip.visible: hovered
            ToolTip.text: "Stops after the current file. What Ilvo already read is kept."
            ToolTip.delay: 500
            onClicked: root.status.pause()
        }
        Button {
            objectName: "ilvoRetry"
            visible: root.line === "failed"
            text: root.status.retryTitle
            onClicked: root.status.retry()
        }
        Button {
            objectName: "ilvoReadPhotos"
            visible: root.line === "summary" && root.status.showReadPhotos
            enabled: root.status.readPhotosEnabled
            text: "Read photos"
            ToolTip.visible: hovered
            ToolTip.text: "Photo analysis looks first if it hasn't yet. Then Ilvo reads each photo with the people, scene and screenshot notes."
            ToolTip.delay: 500
            onClicked: root.status.readPhotos()
        }
        Button {
            objectName: "ilvoAsk"
            visible: root.line === "summary" && root.status.showAsk
            text: "Ask Ilvo"
            ToolTip.visible: hovered
            ToolTip.text: "Reads files that are ready, including photos photo analysis has already described. Never removes anything."
            ToolTip.delay: 500
            onClicked: root.status.ask()
        }
        Button {
            objectName: "ilvoSetUp"
            visible: root.line === "hint"
            enabled: root.status.setUpEnabled
            text: "Set Up Ilvo"
            highlighted: true
            onClicked: root.status.setUp()
        }
        AbstractButton {
            id: hideButton
            objectName: "ilvoHide"
            visible: root.line === "hint"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            contentItem: SymbolIcon {
                name: "xmark"
                color: hideButton.hovered ? Theme.text : Theme.secondaryText
            }
            ToolTip.visible: hovered
            ToolTip.text: "Hide"
            ToolTip.delay: 500
            onClicked: root.status.hide()
        }
    }
}

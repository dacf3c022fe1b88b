pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The tune-up panel: every task of the optimizer, each row followed by a divider, then the
// footer with the note on passwords, the run's progress and the Run button. The Clean Up page's
// Tune-up section gives it its heading and background. OptimizePanelModel decides every state.
ColumnLayout {
    id: root

    required property AppState appState
    readonly property OptimizePanelModel model: OptimizePanelModel {
        appState: root.appState
        optimizer: AppServices.optimizer
    }

    spacing: 0
    // Whether a task can run here is asked again whenever the panel shows.
    onVisibleChanged: if (visible) model.refresh()

    Repeater {
        model: root.model
        delegate: ColumnLayout {
            id: entry

            required property int index
            required property string taskId
            required property string title
            required property string detail
            required property bool isAdmin
            required property bool isAvailable
            required property bool isChecked
            required property bool checkEnabled
            required property bool hasResult
            required property string resultKind
            required property string resultText
            required property string resultIcon
            required property bool canReview

            spacing: 0
            Layout.fillWidth: true

            OptimizeTaskRow {
                objectName: "taskRow"
                index: entry.index
                taskId: entry.taskId
                title: entry.title
                detail: entry.detail
                isAdmin: entry.isAdmin
                isAvailable: entry.isAvailable
                isChecked: entry.isChecked
                checkEnabled: entry.checkEnabled
                hasResult: entry.hasResult
                resultKind: entry.resultKind
                resultText: entry.resultText
                resultIcon: entry.resultIcon
                canReview: entry.canReview
                Layout.fillWidth: true
                onCheckEdited: on => root.model.setChecked(entry.index, on)
                onReviewClicked: root.model.review(entry.index)
            }
            Rectangle {
                implicitHeight: 1
                color: Theme.separator
                Layout.fillWidth: true
                Layout.leftMargin: 44
            }
        }
    }

    RowLayout {
        objectName: "optimizeFooter"
        spacing: 10
        Layout.fillWidth: true
        Layout.margins: 14

        Label {
            objectName: "lockNote"
            text: "Tasks with a lock ask for your administrator password once."
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth + 1
        }
        Spinner {
            objectName: "runSpinner"
            visible: root.model.currentText !== ""
            running: true
            implicitWidth: 18
            implicitHeight: 18
            padding: 0
        }
        Label {
            objectName: "runCurrent"
            visible: root.model.currentText !== ""
            text: root.model.currentText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondaryText
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth + 1
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "runButton"
            text: root.model.runText
            enabled: root.model.canRun
            highlighted: true
            onClicked: root.model.run()
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One job in the job list: its symbol, title and state, a progress bar while it runs, the
// detail line, the time line and, while it runs and can be stopped, a Stop button. The texts
// come from ActivityListModel; the row only lays them out.
Item {
    id: root

    required property int index
    required property string title
    required property string icon
    required property string detail
    required property var progress
    required property bool isRunning
    required property string stateName
    required property string stateText
    required property string timeText
    required property bool canStop

    // Runs the job's Stop action.
    signal stopRequested(int index)

    readonly property color stateColor: Theme.stateColor(stateName)
    // The width of the text column, from the row's own width only (the detail's cut depends
    // on it, and must not depend on the text laid out).
    readonly property real textWidth: width - 24 - 20 - row.spacing
                                      - (stopButton.visible ? stopButton.implicitWidth + row.spacing : 0)

    implicitHeight: row.implicitHeight + 24
    implicitWidth: 380

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        SymbolIcon {
            objectName: "jobIcon"
            name: root.icon
            color: root.stateColor
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            RowLayout {
                spacing: 8
                Layout.fillWidth: true

                Label {
                    objectName: "jobTitle"
                    text: root.title
                    textFormat: Text.PlainText
                    font: Theme.medium
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
                Label {
                    objectName: "jobState"
                    text: root.stateText
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: root.stateColor
                }
            }

            ProgressBar {
                objectName: "jobProgress"
                visible: root.isRunning
                indeterminate: root.progress === undefined
                from: 0
                to: 1
                value: root.progress === undefined ? 0 : root.progress
                Layout.fillWidth: true
                Layout.preferredHeight: 6
            }

            Label {
                id: detailLabel
                objectName: "jobDetail"
                visible: root.detail.length > 0
                text: TextElider.middle(root.detail, font, root.textWidth, 2)
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Label {
                objectName: "jobTime"
                text: root.timeText
                textFormat: Text.PlainText
                font: Theme.caption2
                color: Theme.tertiaryText
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                elide: Text.ElideRight
            }
        }

        ToolButton {
            id: stopButton
            objectName: "jobStop"
            visible: root.isRunning && root.canStop
            flat: true
            padding: 2
            Layout.alignment: Qt.AlignTop
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Stop")
            contentItem: SymbolIcon {
                name: "stop.circle.fill"
                color: Theme.secondaryText
                implicitWidth: Theme.title3.pointSize * 1.5
                implicitHeight: implicitWidth
            }
            onClicked: root.stopRequested(root.index)
        }
    }
}

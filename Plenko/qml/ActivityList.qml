pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The list of running and recent jobs, as the toolbar's popover shows it: a header with
// "Clear Finished" while finished jobs are listed, then the jobs (running ones newest first,
// then finished ones latest first), or "Nothing has run yet." when there are none.
Item {
    id: root

    required property AppState appState
    // Times ("Running for …") are read when the list is drawn: call when it is shown again.
    function refresh() { jobs.refresh() }

    // The header with its margins, and the divider under it.
    readonly property real headerHeight: header.implicitHeight + 2 * 12 + 1

    implicitWidth: 380
    implicitHeight: Math.max(120, Math.min(460, headerHeight + (jobs.isEmpty ? empty.implicitHeight
                                                                             : list.contentHeight)))

    ActivityListModel {
        id: jobs
        activity: root.appState ? root.appState.activity : null
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            Label {
                text: qsTr("Activity")
                font: Theme.headline
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "clearFinished"
                visible: jobs.hasRecent
                flat: true
                text: qsTr("Clear Finished")
                font: Theme.callout
                onClicked: jobs.clearFinished()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }

        Label {
            id: empty
            objectName: "emptyText"
            visible: jobs.isEmpty
            text: qsTr("Nothing has run yet.")
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            padding: 20
            Layout.fillWidth: true
        }

        ListView {
            id: list
            objectName: "jobList"
            visible: !jobs.isEmpty
            clip: true
            model: jobs
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Column {
                id: entry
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

                width: ListView.view.width

                JobRow {
                    width: entry.width
                    index: entry.index
                    title: entry.title
                    icon: entry.icon
                    detail: entry.detail
                    progress: entry.progress
                    isRunning: entry.isRunning
                    stateName: entry.stateName
                    stateText: entry.stateText
                    timeText: entry.timeText
                    canStop: entry.canStop
                    onStopRequested: (row) => jobs.stop(row)
                }
                Rectangle {
                    width: entry.width
                    height: 1
                    color: Theme.separator
                }
            }
        }
    }
}

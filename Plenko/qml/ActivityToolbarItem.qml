pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The main window's toolbar button for background jobs, shown only while a job runs: the
// newest running job's progress and title ("… and 2 more" when others run), a cup while the
// computer is kept awake, and a popover with the job list.
ToolButton {
    id: root

    required property AppState appState
    // Whether the popover is shown.
    property bool open: false

    ActivityListModel {
        id: jobs
        activity: root.appState ? root.appState.activity : null
    }

    visible: jobs.hasRunning
    onVisibleChanged: if (!visible) open = false
    onOpenChanged: open ? popover.open() : popover.close()
    onClicked: open = !open

    PlainToolTip {
        visible: parent.hovered && !parent.open
        delay: 600
        text: jobs.toolbarTooltip
    }

    contentItem: RowLayout {
        spacing: 6

        ProgressRing {
            objectName: "toolbarProgress"
            indeterminate: jobs.firstProgress === undefined
            value: jobs.firstProgress === undefined ? 0 : jobs.firstProgress
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            objectName: "toolbarLabel"
            text: jobs.toolbarLabel
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.text
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignLeft
            Layout.maximumWidth: 260
            Layout.alignment: Qt.AlignVCenter
        }
        SymbolIcon {
            objectName: "toolbarAwake"
            visible: jobs.keepingAwake
            name: "cup.and.saucer"
            color: Theme.secondaryText
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.alignment: Qt.AlignVCenter
        }
    }

    Popup {
        id: popover
        objectName: "activityPopover"
        y: root.height + 8
        x: Math.round((root.width - list.implicitWidth) / 2)
        padding: 0
        margins: 6  // stays inside the window
        // Focused while open, so that Escape reaches it.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onOpened: list.refresh()
        onClosed: root.open = false

        background: Item {
            // A soft shadow, the rounded panel, and the arrow pointing at the button.
            Rectangle {
                anchors.fill: panel
                anchors.margins: -1
                anchors.topMargin: 1
                anchors.bottomMargin: -3
                radius: panel.radius + 2
                color: Theme.shadow
                opacity: 0.6
            }
            Rectangle {
                id: arrow
                width: 14
                height: 14
                rotation: 45
                x: Math.round((parent.width - width) / 2)
                y: -7
                color: Theme.popover
                border.color: Theme.popoverBorder
            }
            Rectangle {
                id: panel
                anchors.fill: parent
                radius: 9
                color: Theme.popover
                border.color: Theme.popoverBorder
            }
            // Covers the panel's border under the arrow so that the two read as one shape.
            Rectangle {
                width: arrow.width * 1.35
                height: 8
                x: Math.round((parent.width - width) / 2)
                y: 1
                color: Theme.popover
            }
        }

        contentItem: ActivityList {
            id: list
            appState: root.appState
        }
    }
}

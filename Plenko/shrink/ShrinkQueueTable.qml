pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Plenko

// The jobs of a shrink queue as a table: thumbnail, name with its folder, the sizes before and
// after, the saving and the status. Clicks select (Ctrl and Shift extend), a double click is
// the primary action, the right button opens the row's menu and Space opens Quick Look on
// the selection.
ColumnLayout {
    id: root

    required property ShrinkQueueModel queue

    spacing: 0

    HorizontalHeaderView {
        id: header
        objectName: "queueHeader"
        syncView: table
        clip: true
        Layout.fillWidth: true
        delegate: Rectangle {
            required property string display
            required property int column
            implicitHeight: 26
            color: Theme.window
            Label {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                verticalAlignment: Text.AlignVCenter
                // The size columns are right-aligned like their numbers.
                horizontalAlignment: parent.column >= 2 && parent.column <= 4 ? Text.AlignRight : Text.AlignLeft
                text: parent.display
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }
    }

    TableView {
        id: table
        objectName: "queueTableView"
        model: root.queue
        clip: true
        focus: true
        boundsBehavior: Flickable.StopAtBounds
        rowSpacing: 0
        columnSpacing: 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        ScrollBar.vertical: ScrollBar {}

        // Fixed thumbnail and size columns. The name column is as wide as the longest name or
        // folder needs, from 180 to 300; the status takes the rest, so that a long status gets
        // the room short names leave.
        readonly property real fixedWidth: 34 + 80 + 80 + 60
        readonly property real rest: Math.max(0, width - fixedWidth)
        property real nameWidth: 180
        // The names change only with the rows.
        function measureNames() {
            nameWidth = Math.max(180, Math.min(300, root.queue.nameWidth(Theme.body, Theme.caption) + 16))
        }
        Component.onCompleted: measureNames()
        Connections {
            target: root.queue
            function onRowsInserted() { table.measureNames() }
            function onRowsRemoved() { table.measureNames() }
            function onModelReset() { table.measureNames() }
        }
        columnWidthProvider: column => {
            switch (column) {
            case 0: return 34
            case 1: return nameWidth
            case 2: return 80
            case 3: return 80
            case 4: return 60
            default: return Math.max(160, rest - nameWidth)
            }
        }
        onWidthChanged: forceLayout()
        onNameWidthChanged: forceLayout()

        Keys.onSpacePressed: event => {
            root.queue.spaceKey()
            event.accepted = true
        }

        delegate: DelegateChooser {
            DelegateChoice {
                column: 0
                Cell {
                    ThumbView {
                        anchors.centerIn: parent
                        path: parent.path
                        side: 28
                    }
                }
            }
            DelegateChoice {
                column: 1
                Cell {
                    id: nameCell
                    ColumnLayout {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 1
                        Label {
                            objectName: "jobName"
                            text: nameCell.name
                            textFormat: Text.PlainText
                            font: Theme.body
                            color: Theme.text
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        RowLayout {
                            spacing: 4
                            Layout.fillWidth: true
                            SymbolIcon {
                                visible: nameCell.isPhoto
                                name: "photo.on.rectangle"
                                color: Theme.secondaryText
                                Layout.preferredWidth: 12
                                Layout.preferredHeight: 12
                            }
                            Label {
                                objectName: "jobFolder"
                                text: nameCell.subtitle
                                textFormat: Text.PlainText
                                font: Theme.caption
                                color: Theme.secondaryText
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }
            DelegateChoice {
                column: 2
                Cell {
                    id: beforeCell
                    NumberText {
                        objectName: "jobBefore"
                        text: beforeCell.beforeText
                        HoverHandler { id: beforeHover }
                        PlainToolTip {
                            visible: beforeHover.hovered && beforeCell.beforeTip !== ""
                            text: beforeCell.beforeTip
                        }
                    }
                }
            }
            DelegateChoice {
                column: 3
                Cell {
                    id: afterCell
                    NumberText {
                        objectName: "jobAfter"
                        text: afterCell.afterText
                        color: afterCell.status === "done" ? Theme.text : Theme.tertiaryText
                    }
                }
            }
            DelegateChoice {
                column: 4
                Cell {
                    id: savedCell
                    NumberText {
                        objectName: "jobSaved"
                        text: savedCell.savedText
                        color: Theme.green
                        font.weight: Font.Medium
                    }
                }
            }
            DelegateChoice {
                Cell {
                    id: statusCell
                    readonly property color tint: status === "failed" ? Theme.orange
                                                  : status === "done" ? Theme.green : Theme.secondaryText
                    // A status of three lines makes its row taller; the table sizes its rows
                    // when it lays them out.
                    implicitHeight: Math.max(44, statusLabel.implicitHeight + 14)
                    onImplicitHeightChanged: Qt.callLater(table.forceLayout)
                    RowLayout {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: statusCell.status === "done" ? 8 : 6
                        ProgressRing {
                            visible: statusCell.status === "working"
                            indeterminate: statusCell.progress < 0
                            value: Math.max(0, statusCell.progress)
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                        }
                        SymbolIcon {
                            visible: statusCell.status === "done" || statusCell.status === "skipped"
                                     || statusCell.status === "failed"
                            name: statusCell.status === "done" ? "checkmark.circle.fill"
                                  : statusCell.status === "failed" ? "exclamationmark.triangle.fill" : "equal.circle"
                            color: statusCell.tint
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                        }
                        Label {
                            id: statusLabel
                            objectName: "jobStatus"
                            text: statusCell.statusText
                            textFormat: Text.PlainText
                            font: Theme.body
                            color: statusCell.status === "working" ? Theme.text : statusCell.tint
                            // Up to three lines broken between words (a copy's status repeats
                            // a long file name), so that a long status is not cut in the middle
                            // of one; the rest is in the tooltip.
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            lineHeight: 0.95
                            Layout.fillWidth: true
                            HoverHandler { id: statusHover }
                            PlainToolTip {
                                visible: statusHover.hovered && (statusCell.statusTip !== "" || parent.truncated)
                                text: parent.truncated && statusCell.statusTip !== "" ? statusCell.statusText + "\n" + statusCell.statusTip
                                              : parent.truncated ? statusCell.statusText : statusCell.statusTip
                            }
                        }
                        Button {
                            objectName: "rowCompareButton"
                            visible: statusCell.compareButton
                            text: "Compare"
                            font: Theme.caption
                            padding: 2
                            leftPadding: 8
                            rightPadding: 8
                            implicitHeight: 24
                            onClicked: root.queue.primaryAction([statusCell.path])
                        }
                    }
                }
            }
        }
    }

    FittedMenu {
        id: rowMenu
        property var ids: []
        property var items: []
        Instantiator {
            model: rowMenu.items
            // A divider for the "-" line, an entry for every other; "&&" shows an "&".
            delegate: DelegateChooser {
                role: "id"
                DelegateChoice {
                    roleValue: "-"
                    MenuSeparator {}
                }
                DelegateChoice {
                    MenuItem {
                        required property var modelData
                        objectName: "menuItem"
                        text: modelData.text.replace(/&/g, "&&")
                        enabled: modelData.enabled
                        onTriggered: root.queue.menuAction(modelData.id, rowMenu.ids)
                    }
                }
            }
            onObjectAdded: (index, object) => rowMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => rowMenu.removeItem(object)
        }
    }

    // Opens the menu of the row at `row`: the clicked row alone, or the whole selection when
    // the row is part of it.
    function openMenu(row, path) {
        const ids = root.queue.selection.indexOf(path) >= 0 ? root.queue.selection : [path]
        const items = root.queue.menu(ids)
        if (items.length === 0) return
        rowMenu.ids = ids
        rowMenu.items = items
        rowMenu.popup()
    }

    // One cell: the row's selection background and its clicks; the cell's content is its child.
    component Cell: Rectangle {
        id: cell
        required property int row
        required property string path
        required property string name
        required property string subtitle
        required property bool isPhoto
        required property bool selected
        required property string beforeText
        required property string beforeTip
        required property string afterText
        required property string savedText
        required property string status
        required property string statusText
        required property string statusTip
        required property bool compareButton
        required property real progress

        implicitHeight: 44
        color: selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
                        : row % 2 ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.03) : Qt.rgba(0, 0, 0, 0.025)) : "transparent"

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: (eventPoint, button) => {
                table.forceActiveFocus()
                root.queue.clickRow(cell.row, (point.modifiers & Qt.ControlModifier) !== 0,
                                    (point.modifiers & Qt.ShiftModifier) !== 0)
            }
            onDoubleTapped: root.queue.primaryAction([cell.path])
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: root.openMenu(cell.row, cell.path)
        }
    }

    component NumberText: Label {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        anchors.right: parent ? parent.right : undefined
        anchors.rightMargin: 8
        textFormat: Text.PlainText
        // The interface font's digits are tabular, so sizes line up.
        font: Theme.body
        color: Theme.text
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The duplicate copies: each group with the picture of its first copy and one line per copy
// (the keeper's circle, the folder, its note, its age and, where picking is allowed, a check
// box). CopiesListModel says and does everything.
//
// By keys the list is one stop of the Tab chain: Tab lands on the copy the keys were last on,
// Up and Down go from copy to copy through every group (scrolling the list), Left and Right
// between a copy's circle and its check box, Space ticks the box or makes the copy the one that
// stays. The list keeps that place while its rows are made anew (a tick, a new keeper).
ColumnLayout {
    id: root

    required property CopiesListModel copies

    spacing: 10

    RowLayout {
        objectName: "copiesHeader"
        visible: root.copies.pickFiles
        Layout.fillWidth: true
        Button {
            objectName: "selectExtraCopies"
            text: "Select every extra copy"
            onClicked: root.copies.selectEveryExtra()
        }
        Item { Layout.fillWidth: true }
        CheckBox {
            objectName: "appFilesCheck"
            text: "Include app and developer files"
            checked: root.copies.showAppFiles
            onToggled: root.copies.showAppFiles = checked
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "Apps ship their own copies of the same libraries. Removing one can break an app, so they're hidden unless you ask."
        }
    }

    ListView {
        id: groups
        objectName: "copyGroups"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(480, contentHeight)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.copies
        ScrollBar.vertical: ScrollBar { policy: groups.contentHeight > groups.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        activeFocusOnTab: true
        keyNavigationEnabled: false

        // The copy the keys are on: its group, its place in the group, and the control asked
        // for (0 the circle, 1 the check box: the circle on a copy without one).
        property int keyGroup: 0
        property int keyCopy: 0
        property int keyColumn: 1
        // The focus came from the keys, so the ring shows (not after a click).
        property bool keyVisual: true

        // While focusKey() moves the focus: the column asked for stays as asked, also where the
        // copy has only its circle.
        property bool moving: false

        // Called by a circle or a check box that took the focus.
        function noteKey(group, copy, column, visual) {
            keyGroup = group
            keyCopy = copy
            if (!moving) keyColumn = column
            keyVisual = visual
        }

        // Puts the focus on the control of copy `copy` of group `group` (both clamped), the
        // list scrolled to show it.
        function focusKey(group, copy, reason) {
            if (count === 0) return
            const g = Math.max(0, Math.min(group, count - 1))
            positionViewAtIndex(g, ListView.Contain)
            const item = itemAtIndex(g)
            if (!item) return
            const row = item.copyAt(Math.max(0, Math.min(copy, item.members.length - 1)))
            if (!row) return
            const control = keyColumn === 1 && row.check.visible && row.check.enabled ? row.check : row.keeper
            // A copy line of a group taller than the list is scrolled into view too.
            const at = row.mapToItem(contentItem, 0, 0)
            if (at.y < contentY) contentY = at.y
            else if (at.y + row.height > contentY + height) contentY = at.y + row.height - height
            moving = true
            control.forceActiveFocus(reason)
            moving = false
        }

        // Gives the focus back to the copy the keys are on when the list holds it but no circle
        // or box does: Tab came in, or the rows were made anew under the focus.
        function restore(reason) {
            if (!activeFocus) return
            const now = Window.activeFocusItem
            if (now && (now.objectName === "keeperButton" || now.objectName === "copyCheck")) return
            focusKey(keyGroup, keyCopy, reason)
        }
        function refocus() { restore(keyVisual ? Qt.TabFocusReason : Qt.OtherFocusReason) }

        // One copy further (`by` 1) or back (-1), into the next or previous group at its ends.
        function step(by) {
            const item = itemAtIndex(keyGroup)
            if (!item) return
            const copy = keyCopy + by
            if (copy >= 0 && copy < item.members.length) focusKey(keyGroup, copy, Qt.TabFocusReason)
            else if (by > 0 && keyGroup + 1 < count) focusKey(keyGroup + 1, 0, Qt.TabFocusReason)
            else if (by < 0 && keyGroup > 0) focusKey(keyGroup - 1, 1000000, Qt.TabFocusReason)
        }

        // Only Tab and Shift+Tab give the list itself the focus: a click gives it to a circle
        // or a box.
        onActiveFocusChanged: if (activeFocus) restore(Qt.TabFocusReason)
        onCountChanged: Qt.callLater(groups.refocus)

        Keys.onPressed: (event) => {
            if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier)) return
            if (event.key === Qt.Key_Down) {
                step(1)
            } else if (event.key === Qt.Key_Up) {
                step(-1)
            } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) {
                keyColumn = event.key === Qt.Key_Left ? 0 : 1
                focusKey(keyGroup, keyCopy, Qt.TabFocusReason)
            } else if (event.key === Qt.Key_Home) {
                focusKey(0, 0, Qt.TabFocusReason)
            } else if (event.key === Qt.Key_End) {
                focusKey(count - 1, 1000000, Qt.TabFocusReason)
            } else {
                return
            }
            event.accepted = true
        }

        delegate: Item {
            id: group
            required property int index
            required property string thumbPath
            required property string title
            required property string subtitle
            required property var members

            objectName: "copyGroup"
            width: groups.width
            implicitHeight: block.implicitHeight + 20

            // The line of copy `copy`, null before it is made.
            function copyAt(copy) { return copyLines.itemAt(copy) }

            RowLayout {
                id: block
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: 14
                y: 10
                spacing: 12

                ThumbView {
                    path: group.thumbPath
                    side: 52
                    Layout.alignment: Qt.AlignTop
                    TapHandler {
                        onDoubleTapped: root.copies.quickLookGroup(group.index)
                    }
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        // The name takes its whole width while there is room and is cut
                        // only when the row is too narrow; the count beside it never is.
                        Label {
                            objectName: "copyTitle"
                            text: group.title
                            textFormat: Text.PlainText
                            font: Theme.medium
                            color: Theme.text
                            elide: Text.ElideMiddle
                            Layout.preferredWidth: implicitWidth
                            Layout.minimumWidth: Math.min(implicitWidth, 60)
                        }
                        Label {
                            Layout.minimumWidth: implicitWidth
                            text: group.subtitle
                            textFormat: Text.PlainText
                            font: Theme.body
                            color: Theme.secondaryText
                        }
                        Item { Layout.fillWidth: true }
                    }
                    Repeater {
                        id: copyLines
                        model: group.members
                        delegate: RowLayout {
                            id: copy
                            required property var modelData
                            required property int index
                            readonly property Item keeper: keeperButton
                            readonly property Item check: copyCheck
                            objectName: "copyRow"
                            spacing: 8
                            Layout.fillWidth: true
                            // Made anew (a tick, a new keeper, a reload) under the focus.
                            Component.onCompleted: if (group.index === groups.keyGroup) Qt.callLater(groups.refocus)

                            AbstractButton {
                                id: keeperButton
                                objectName: "keeperButton"
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                                // Reached by the list's arrows, not each by Tab.
                                focusPolicy: Qt.ClickFocus
                                onActiveFocusChanged: if (activeFocus) groups.noteKey(group.index, copy.index, 0, visualFocus)
                                onVisualFocusChanged: if (activeFocus) groups.keyVisual = visualFocus
                                contentItem: SymbolIcon {
                                    name: copy.modelData.isKeeper ? "largecircle.fill.circle" : "circle"
                                    color: copy.modelData.isKeeper ? Theme.accent : Theme.secondaryText
                                }
                                onClicked: root.copies.makeKeeper(group.index, copy.index)
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: copy.modelData.keeperHelp
                                Accessible.checked: copy.modelData.isKeeper
                                // Space on the focused circle makes its copy the one that stays:
                                // the ring shows which one that is.
                                FocusFrame {
                                    objectName: "keeperFocus"
                                    anchors.margins: -3
                                    radius: width / 2
                                }
                                PlainToolTip {
                                    visible: parent.hovered
                                    delay: 500
                                    text: copy.modelData.keeperHelp
                                }
                            }
                            Label {
                                objectName: "copyFolder"
                                text: copy.modelData.folder
                                textFormat: Text.PlainText
                                font: Theme.callout
                                color: copy.modelData.isKeeper ? Theme.text : Theme.secondaryText
                                elide: Text.ElideMiddle
                                Layout.preferredWidth: implicitWidth + 1
                                Layout.minimumWidth: Math.min(implicitWidth + 1, 60)
                            }
                            Label {
                                visible: copy.modelData.isKeeper
                                text: "stays"
                                font: Theme.caption
                                color: Theme.secondaryText
                            }
                            Label {
                                objectName: "copyNote"
                                visible: text !== ""
                                text: copy.modelData.note
                                textFormat: Text.PlainText
                                font: Theme.caption
                                color: Theme.secondaryText
                                elide: Text.ElideRight
                            }
                            Item { Layout.fillWidth: true }
                            Label {
                                objectName: "copyAge"
                                text: copy.modelData.age
                                textFormat: Text.PlainText
                                font: Theme.caption
                                color: Theme.secondaryText
                            }
                            CheckBox {
                                id: copyCheck
                                objectName: "copyCheck"
                                // Kept in place on locked copies and keepers, so the ages line up.
                                visible: root.copies.pickFiles
                                enabled: copy.modelData.pickable
                                opacity: copy.modelData.pickable ? 1 : 0
                                checked: copy.modelData.picked
                                onToggled: root.copies.setPicked(group.index, copy.index, checked)
                                padding: 0
                                focusPolicy: Qt.ClickFocus
                                onActiveFocusChanged: if (activeFocus) groups.noteKey(group.index, copy.index, 1, visualFocus)
                                onVisualFocusChanged: if (activeFocus) groups.keyVisual = visualFocus
                                FocusFrame {
                                    objectName: "copyCheckFocus"
                                    anchors.fill: undefined
                                    anchors.centerIn: copyCheck.indicator
                                    width: copyCheck.indicator.width + 6
                                    height: copyCheck.indicator.height + 6
                                }
                                ToolTip.visible: hovered
                                ToolTip.delay: 500
                                ToolTip.text: "Select this copy"
                            }
                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onTapped: copyMenu.popup()
                            }
                            FittedMenu {
                                id: copyMenu
                                MenuItem {
                                    text: "Quick Look"
                                    onTriggered: root.copies.quickLook(copy.modelData.path)
                                }
                                MenuItem {
                                    text: "Show in File Manager"
                                    onTriggered: root.copies.reveal(copy.modelData.path)
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Theme.separator
            }
        }
    }

    Label {
        objectName: "copiesCaption"
        visible: text !== ""
        text: root.copies.caption
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondaryText
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The duplicate copies: each group with the picture of its first copy and one line per copy
// (the keeper's circle, the folder, its note, its age and, where picking is allowed, a check
// box). CopiesListModel says and does everything.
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
                        model: group.members
                        delegate: RowLayout {
                            id: copy
                            required property var modelData
                            required property int index
                            objectName: "copyRow"
                            spacing: 8
                            Layout.fillWidth: true

                            AbstractButton {
                                id: keeperButton
                                objectName: "keeperButton"
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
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
                                objectName: "copyCheck"
                                // Kept in place on locked copies and keepers, so the ages line up.
                                visible: root.copies.pickFiles
                                enabled: copy.modelData.pickable
                                opacity: copy.modelData.pickable ? 1 : 0
                                checked: copy.modelData.picked
                                onToggled: root.copies.setPicked(group.index, copy.index, checked)
                                padding: 0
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

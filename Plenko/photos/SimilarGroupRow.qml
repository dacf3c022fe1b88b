import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One group of look-alike files: the copy that stays on the left; on the right the group's
// counts and selection controls over a strip of the other versions, each with what sets it
// apart. A click marks a file, a double click opens Quick Look on the group.
Rectangle {
    id: root

    required property SimilarPageModel model
    required property int row
    required property string groupId
    required property bool hasKeeper
    required property string keeperPath
    required property bool keeperMarked
    required property string keeperCaption
    required property string barText
    required property string pixelLabel
    required property bool allOthersMarked
    required property var others

    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)

    // A thumbnail that takes clicks: its mark as a ring and a badge.
    component SelectableThumb: Item {
        id: thumb
        property string path
        property bool marked
        property real side
        property real corner
        property color markColor
        property real badgeInset
        signal clicked
        signal doubleClicked

        implicitWidth: side
        implicitHeight: side

        ThumbView {
            anchors.fill: parent
            path: thumb.path
            side: thumb.side
            fill: true
            clip: true
        }
        Rectangle {
            anchors.fill: parent
            radius: thumb.corner
            color: "transparent"
            border.width: 3
            border.color: thumb.marked ? thumb.markColor : "transparent"
        }
        Rectangle {
            x: thumb.badgeInset
            y: thumb.badgeInset
            width: 20
            height: 20
            radius: 10
            color: thumb.marked ? "white" : Qt.rgba(0, 0, 0, 0.25)
            border.width: 1.5
            border.color: "white"
            SymbolIcon {
                anchors.fill: parent
                visible: thumb.marked
                name: "checkmark.circle.fill"
                color: thumb.markColor
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: thumb.clicked()
            onDoubleClicked: thumb.doubleClicked()
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 16

        ColumnLayout {
            objectName: "keeperCard"
            visible: root.hasKeeper
            Layout.preferredWidth: 180
            Layout.maximumWidth: 180
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignTop
            spacing: 4

            SelectableThumb {
                path: root.keeperPath
                marked: root.keeperMarked
                side: 180
                corner: 10
                markColor: Theme.red
                badgeInset: 7
                // Only while the row is in a window: a row being taken away under the pointer has none.
                ToolTip.visible: hoverArea.containsMouse && root.Window.window !== null
                ToolTip.delay: 600
                ToolTip.text: "Click to select this one too (when the whole group should go). Double-click for Quick Look."
                onClicked: root.model.toggle(root.keeperPath)
                onDoubleClicked: root.model.quickLookGroup(root.row, root.keeperPath)
                MouseArea {
                    id: hoverArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                }
            }
            RowLayout {
                spacing: 4
                SymbolIcon {
                    name: root.keeperMarked ? "exclamationmark.circle.fill" : "checkmark.circle.fill"
                    color: root.keeperMarked ? Theme.red : Theme.accent
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                Label {
                    objectName: "keeperLabel"
                    text: root.keeperMarked ? "Selected too" : "Stays"
                    font: Theme.medium
                    color: root.keeperMarked ? Theme.red : Theme.accent
                }
            }
            Label {
                text: root.keeperCaption
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 8

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    objectName: "barText"
                    text: root.barText
                    textFormat: Text.PlainText
                    font: Theme.callout
                    color: Theme.secondaryText
                }
                RowLayout {
                    objectName: "pixelBadge"
                    visible: root.pixelLabel !== ""
                    spacing: 4
                    ToolTip.visible: pixelHover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Same picture, pixel for pixel, as the copy that stays"
                    HoverHandler { id: pixelHover }
                    SymbolIcon {
                        name: "equal.square.fill"
                        color: Theme.green
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                    }
                    Label {
                        objectName: "pixelLabel"
                        text: root.pixelLabel
                        font: Theme.callout
                        color: Theme.green
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "selectOthers"
                    flat: true
                    text: root.allOthersMarked ? "Deselect All" : "Select All"
                    font: Theme.callout
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Every version in this group except the one that stays"
                    onClicked: root.model.toggleOthers(root.row)
                }
                ToolButton {
                    id: moreButton
                    objectName: "groupMore"
                    Layout.preferredWidth: 26
                    Layout.preferredHeight: 26
                    contentItem: SymbolIcon {
                        name: "ellipsis.circle"
                        color: Theme.secondaryText
                    }
                    onClicked: moreMenu.popup(moreButton, 0, moreButton.height)
                    FittedMenu {
                        id: moreMenu
                        MenuItem {
                            objectName: "groupMenuItem"
                            text: "Select the Whole Group, Including the One That Stays"
                            onTriggered: root.model.selectGroup(root.row)
                        }
                        MenuItem {
                            objectName: "groupMenuItem"
                            text: "Deselect Everything in This Group"
                            onTriggered: root.model.deselectGroup(root.row)
                        }
                    }
                }
            }

            ListView {
                objectName: "others"
                orientation: ListView.Horizontal
                spacing: 10
                clip: true
                interactive: contentWidth > width
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.preferredHeight: 120 + 4 + 34 + 4 + 16
                model: root.others
                delegate: Item {
                    id: card
                    objectName: "otherCard"
                    required property var modelData
                    width: 120
                    implicitHeight: cardContent.implicitHeight
                    height: implicitHeight

                    ColumnLayout {
                        id: cardContent
                        width: parent.width
                        spacing: 4

                        SelectableThumb {
                            objectName: "otherThumb"
                            path: card.modelData.path
                            marked: card.modelData.marked
                            side: 120
                            corner: 8
                            markColor: Theme.accent
                            badgeInset: 6
                        }
                        Label {
                            text: card.modelData.reason
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: Theme.text
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Layout.preferredWidth: 120
                        }
                        Label {
                            text: card.modelData.sizeText
                            font: Theme.caption
                            color: Theme.secondaryText
                        }
                    }
                    // The whole card takes the clicks and opens its menu.
                    MouseArea {
                        id: cardArea
                        objectName: "otherCardArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (mouse) => {
                            if (mouse.button === Qt.RightButton)
                                cardMenu.popup()
                            else
                                root.model.toggle(card.modelData.path)
                        }
                        onDoubleClicked: (mouse) => {
                            if (mouse.button === Qt.LeftButton)
                                root.model.quickLookGroup(root.row, card.modelData.path)
                        }
                    }
                    // The path shows once the pointer has rested on the card for 600 ms. The
                    // card counts the time, not the tooltip: a card taken away under the
                    // pointer (one is made anew when its mark changes) stops following its
                    // bindings, and the tooltip's own delay would run out and open it after the
                    // card had left its window.
                    property bool tipDue: false
                    Timer {
                        interval: 600
                        running: cardArea.containsMouse && !cardMenu.visible
                        onRunningChanged: if (running) card.tipDue = false
                        onTriggered: card.tipDue = true
                    }
                    ToolTip {
                        id: pathTip
                        visible: card.tipDue && cardArea.containsMouse && !cardMenu.visible
                                 && card.Window.window !== null
                        text: card.modelData.path
                        contentItem: Label {
                            text: pathTip.text
                            textFormat: Text.PlainText
                            font: pathTip.font
                            color: pathTip.palette.toolTipText
                            wrapMode: Text.WrapAnywhere
                        }
                    }
                    FittedMenu {
                        id: cardMenu
                        MenuItem {
                            text: "Keep This One Instead"
                            onTriggered: root.model.keepInstead(root.row, card.modelData.path)
                        }
                        MenuItem {
                            objectName: "compareItem"
                            text: "Compare with the One That Stays"
                            visible: root.hasKeeper
                            height: visible ? implicitHeight : 0
                            onTriggered: root.model.compare(root.row, card.modelData.path)
                        }
                        MenuItem {
                            text: "Select All in This Group"
                            onTriggered: root.model.selectOthers(root.row)
                        }
                        MenuSeparator {}
                        MenuItem {
                            text: "Quick Look"
                            onTriggered: root.model.quickLook(card.modelData.path)
                        }
                        MenuItem {
                            text: "Show in File Manager"
                            onTriggered: root.model.reveal(card.modelData.path)
                        }
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One clean-up group as a row: its symbol, title, reason and Ilvo's view, up to three sample
// pictures, the size and count, Review and the trash button, and, while open, its file list
// through `content`. With `checkable` a check box comes first (the safe clean-up sheet). The
// row keeps nothing: every value comes from the host's rows model, and the host acts.
ColumnLayout {
    id: root

    required property string rowId
    required property string icon
    required property string title
    required property string why
    required property string bytesText
    required property string countText
    required property string ilvo
    required property bool ilvoDisagrees
    required property var sample
    required property bool isOpen
    required property bool canTrash
    required property string actionTitle
    required property string trashHelp
    required property bool checkable
    required property bool checked
    required property string accessibleName
    // The file list shown while the row is open.
    property Component content: null
    // The trash button takes clicks (not while the Trash is being emptied).
    property bool trashEnabled: true

    signal toggled()
    signal trashClicked()
    signal checkEdited(bool on)

    spacing: 0
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    Item {
        objectName: "rowHeader"
        Layout.fillWidth: true
        implicitHeight: header.implicitHeight + 28

        TapHandler { onTapped: root.toggled() }

        RowLayout {
            id: header
            anchors.fill: parent
            anchors.margins: 14
            spacing: 14

            CheckBox {
                objectName: "groupCheck"
                visible: root.checkable
                checked: root.checked
                onToggled: root.checkEdited(checked)
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: root.checked ? "Leave this group out" : "Include this group"
            }
            Item {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                SymbolIcon {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    name: root.icon
                    color: Theme.secondaryText
                }
            }
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Layout.preferredWidth: 300
                Layout.minimumWidth: 0
                Label {
                    objectName: "rowTitle"
                    text: root.title
                    textFormat: Text.PlainText
                    font: Theme.headline
                    color: Theme.text
                    // A long title beside the samples, the figure and the buttons takes a
                    // second line in a narrow window rather than losing its end.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "rowWhy"
                    text: root.why
                    textFormat: Text.PlainText
                    font: Theme.callout
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    objectName: "rowIlvo"
                    visible: root.ilvo !== ""
                    spacing: 5
                    Layout.fillWidth: true
                    HoverHandler { id: ilvoHover }
                    ToolTip.visible: ilvoHover.hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Ilvo reads the file's name, folder and dates. For a photo it also reads what photo analysis saw. It only adjusts suggestions."
                    SymbolIcon {
                        name: "person.wave.2"
                        color: ilvoText.color
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                    }
                    Label {
                        id: ilvoText
                        objectName: "rowIlvoText"
                        text: root.ilvo
                        textFormat: Text.PlainText
                        font: Theme.callout
                        color: root.ilvoDisagrees ? Theme.orange : Theme.secondaryText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            Row {
                objectName: "rowSamples"
                visible: root.sample.length > 0
                spacing: -8
                Repeater {
                    model: root.sample
                    ThumbView {
                        required property string modelData
                        required property int index
                        objectName: "sampleThumb"
                        path: modelData
                        side: 30
                        z: 3 - index
                    }
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.preferredWidth: Math.max(90, implicitWidth)
                Label {
                    objectName: "rowBytes"
                    text: root.bytesText
                    textFormat: Text.PlainText
                    font: Qt.font({ family: Theme.title3.family, pointSize: Theme.title3.pointSize, weight: Font.DemiBold })
                    color: Theme.text
                    Layout.alignment: Qt.AlignRight
                    // Every group's figure is what moving it frees.
                    HoverHandler { id: bytesHover }
                    ToolTip.visible: bytesHover.hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Files with other hard links aren't counted: they free no space while their other links remain."
                }
                Label {
                    objectName: "rowCount"
                    text: root.countText
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignRight
                }
            }
            RowLayout {
                spacing: 8
                Layout.preferredWidth: root.checkable ? implicitWidth : 212
                Layout.maximumWidth: root.checkable ? implicitWidth : 212
                Button {
                    objectName: "reviewButton"
                    text: root.isOpen ? "Hide" : "Review"
                    Layout.minimumWidth: 72
                    onClicked: root.toggled()
                }
                Button {
                    objectName: "trashGroupButton"
                    visible: root.canTrash
                    enabled: root.trashEnabled
                    text: root.actionTitle
                    onClicked: root.trashClicked()
                    PlainToolTip {
                        visible: parent.hovered
                        delay: 500
                        text: root.trashHelp
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    Loader {
        objectName: "rowContent"
        active: root.isOpen && root.content !== null
        visible: active
        sourceComponent: root.content
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 12
        opacity: status === Loader.Ready ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    }

    Rectangle {
        color: Theme.separator
        Layout.fillWidth: true
        Layout.leftMargin: 56
        Layout.preferredHeight: 1
    }
}

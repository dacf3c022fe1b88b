pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One tune-up task in the panel: its check box, then its title with the lock mark of an
// administrator task, its detail and, after a run, its result with the button that offers the
// result's files to the Trash. Everything comes from OptimizePanelModel's row.
Item {
    id: root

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

    signal checkEdited(bool on)
    signal reviewClicked()

    readonly property color resultColor: resultKind === "done" ? Theme.green
                                         : resultKind === "failed" ? Theme.orange : Theme.secondaryText

    implicitHeight: row.implicitHeight + 18
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 10

        CheckBox {
            objectName: "taskCheck"
            checked: root.isChecked
            enabled: root.checkEnabled
            padding: 0
            onToggled: root.checkEdited(checked)
            Accessible.name: root.title
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            objectName: "taskText"
            spacing: 2
            opacity: root.isAvailable ? 1 : 0.5
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            // The title, cut only when the row is too narrow, with the lock right after it.
            Item {
                Layout.fillWidth: true
                implicitHeight: titleLabel.implicitHeight
                Label {
                    id: titleLabel
                    objectName: "taskTitle"
                    width: Math.min(implicitWidth, parent.width - (lock.visible ? lock.width + 5 : 0))
                    text: root.title
                    textFormat: Text.PlainText
                    font: Theme.medium
                    color: Theme.text
                    elide: Text.ElideRight
                }
                SymbolIcon {
                    id: lock
                    objectName: "taskLock"
                    visible: root.isAdmin
                    x: titleLabel.width + 5
                    anchors.verticalCenter: titleLabel.verticalCenter
                    width: 11
                    height: 11
                    name: "lock.fill"
                    color: Theme.secondaryText
                    HoverHandler { id: lockHover }
                    ToolTip.visible: lockHover.hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Asks for your administrator password"
                }
            }
            Label {
                objectName: "taskDetail"
                text: root.detail
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                objectName: "taskResult"
                visible: root.hasResult
                spacing: 8
                Layout.topMargin: 3
                Layout.fillWidth: true
                SymbolIcon {
                    name: root.resultIcon
                    color: root.resultColor
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                Label {
                    objectName: "taskResultText"
                    text: root.resultText
                    textFormat: Text.PlainText
                    font: Theme.callout
                    color: root.resultColor
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    Layout.maximumWidth: implicitWidth + 1
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "reviewButton"
                    visible: root.canReview
                    text: "Review & Move to Trash…".replace("&", "&&")  // a lone "&" would be a mnemonic
                    font: Theme.caption
                    padding: 4
                    leftPadding: 10
                    rightPadding: 10
                    onClicked: root.reviewClicked()
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}

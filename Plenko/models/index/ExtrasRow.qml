pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One optional component of the Downloads pane: its checkbox, symbol, title with size and
// status pill, description and what it adds below (tool ticks, the package-manager notice or a
// post-scan setting). A delegate of ExtrasPanelModel.
Rectangle {
    id: row
    objectName: "extrasRow"

    required property ExtrasPanelModel panel
    required property int index
    required property string item
    required property string icon
    required property string title
    required property string sizeText
    required property string text
    required property bool installed
    required property bool checked
    required property bool checkEnabled
    required property string pillText
    required property string pillTone
    required property bool pillSpinner
    required property var tools
    required property string extra

    readonly property color toneColor: pillTone === "green" ? Theme.green
                                     : pillTone === "red" ? Theme.red
                                     : pillTone === "orange" ? Theme.orange
                                     : pillTone === "blue" ? Theme.accent : Theme.secondaryText

    implicitHeight: layout.implicitHeight + 24
    radius: 10
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        CheckBox {
            objectName: "itemCheck"
            checked: row.checked
            enabled: row.checkEnabled
            padding: 0
            Layout.alignment: Qt.AlignTop
            onToggled: {
                row.panel.setChecked(row.index, checked)
                checked = Qt.binding(() => row.checked)
            }
        }
        Item {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignTop
            SymbolIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: row.icon
                color: Theme.accent
            }
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    objectName: "itemTitle"
                    text: row.title
                    textFormat: Text.PlainText
                    font: Theme.headline
                    color: Theme.text
                    elide: Text.ElideRight
                    // Full width while there is room; narrower (elided) only when the row is.
                    Layout.fillWidth: true
                    Layout.minimumWidth: 40
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                }
                Label {
                    objectName: "itemSize"
                    text: row.sizeText
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignVCenter
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    objectName: "itemPill"
                    readonly property string text: pillLabel.text
                    radius: Math.min(height / 2, 10)
                    color: Qt.rgba(row.toneColor.r, row.toneColor.g, row.toneColor.b, 0.15)
                    // The text's one-line width (a wrapped label's own implicit width follows its
                    // last layout), with room for synthesised bold; a long message wraps at 220, or
                    // narrower (beside a shorter title) in a narrow row.
                    implicitWidth: Math.min(Math.ceil(pillMetrics.boundingRect.width) + 4 + (row.pillSpinner ? 14 : 0) + 16, 220)
                    implicitHeight: pillRow.implicitHeight + 6
                    Layout.fillWidth: true
                    Layout.minimumWidth: Math.min(implicitWidth, 90)
                    Layout.preferredWidth: implicitWidth
                    Layout.maximumWidth: implicitWidth
                    Layout.alignment: Qt.AlignVCenter

                    TextMetrics {
                        id: pillMetrics
                        font: pillLabel.font
                        text: row.pillText
                    }

                    RowLayout {
                        id: pillRow
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 3
                        anchors.bottomMargin: 3
                        spacing: 4
                        ProgressRing {
                            objectName: "pillSpinner"
                            visible: row.pillSpinner
                            indeterminate: true
                            color: row.toneColor
                            Layout.preferredWidth: 10
                            Layout.preferredHeight: 10
                        }
                        Label {
                            id: pillLabel
                            objectName: "pillText"
                            text: row.pillText
                            textFormat: Text.PlainText
                            font.pointSize: Theme.caption.pointSize
                            font.weight: Font.DemiBold
                            color: row.toneColor
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignRight
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            Label {
                objectName: "itemText"
                text: row.text
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Flow {
                visible: row.tools.length > 0
                spacing: 10
                Layout.fillWidth: true
                Repeater {
                    model: row.tools
                    RowLayout {
                        id: tick
                        required property var modelData
                        objectName: "toolTick"
                        readonly property string text: modelData.name
                        readonly property bool installed: modelData.installed
                        spacing: 4
                        SymbolIcon {
                            name: tick.installed ? "checkmark.circle.fill" : "circle"
                            color: tick.installed ? Theme.green : Theme.secondaryText
                            Layout.preferredWidth: 13
                            Layout.preferredHeight: 13
                        }
                        Label {
                            text: tick.text
                            textFormat: Text.PlainText
                            font: Theme.callout
                            color: Theme.text
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "managerNotice"
                visible: row.item === "tools" && row.panel.noticeShown
                spacing: 4
                Layout.fillWidth: true
                Label {
                    objectName: "noticeText"
                    text: row.panel.noticeText
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.orange
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Flow {
                    spacing: 6
                    Layout.fillWidth: true
                    SmallButton {
                        objectName: "copyCommand"
                        text: "Copy Install Command"
                        onClicked: row.panel.copyInstallCommand()
                    }
                    SmallButton {
                        objectName: "openSite"
                        text: row.panel.openSiteText
                        onClicked: row.panel.openSite()
                    }
                }
            }

            Switch {
                objectName: "ilvoAutoSwitch"
                visible: row.extra === "ilvo"
                text: "Run Ilvo after each scan"
                font: Theme.callout
                checked: row.panel.ilvoAuto
                enabled: row.panel.ilvoAutoEnabled
                padding: 0
                onToggled: row.panel.ilvoAuto = checked
            }
            Switch {
                objectName: "visionAutoSwitch"
                visible: row.extra === "photos"
                text: "Look at new photos after each scan"
                font: Theme.callout
                checked: row.panel.visionAuto
                padding: 0
                onToggled: row.panel.visionAuto = checked
            }
        }
    }

    component SmallButton: Button {
        font: Theme.caption
        padding: 4
        horizontalPadding: 10
    }
}

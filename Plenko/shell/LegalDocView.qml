import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A legal document in its own window: headings as typed, bullets, table rows with a line
// under each, and text lines with their Markdown emphasis, code and links drawn. Every
// block can be selected and copied.
ApplicationWindow {
    id: root

    required property string value

    title: doc.title
    color: Theme.base
    width: 680
    height: 720
    minimumWidth: 560
    minimumHeight: 480

    // Ctrl+Q quits from here as from the main window.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    LegalDocModel {
        id: doc
        value: root.value
    }

    component Inline: TextEdit {
        textFormat: TextEdit.MarkdownText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: Theme.body
        color: Theme.text
        selectionColor: Theme.accent
        onLinkActivated: link => Qt.openUrlExternally(link)
        HoverHandler { cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor }
    }
    component Plain: TextEdit {
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.text
        selectionColor: Theme.accent
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            objectName: "blocks"
            width: scroll.availableWidth
            spacing: 8

            Item { Layout.preferredHeight: 16 }

            Repeater {
                model: doc
                delegate: Loader {
                    id: block
                    required property string kind
                    required property string text
                    required property var cells
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    sourceComponent: kind === "h1" ? h1 : kind === "h2" ? h2 : kind === "bullet" ? bullet
                                   : kind === "row" ? row : line

                    Component {
                        id: h1
                        Plain {
                            objectName: "h1"
                            text: block.text
                            font.family: Theme.title3.family
                            font.pointSize: Theme.basePoint + 9
                            font.weight: Font.DemiBold
                            bottomPadding: 4
                        }
                    }
                    Component {
                        id: h2
                        Plain {
                            objectName: "h2"
                            text: block.text
                            font.family: Theme.title3.family
                            font.pointSize: Theme.basePoint + 3
                            font.weight: Font.DemiBold
                            topPadding: 10
                        }
                    }
                    Component {
                        id: bullet
                        RowLayout {
                            spacing: 6
                            Label {
                                text: "\u2022"
                                font: Theme.body
                                color: Theme.text
                                Layout.alignment: Qt.AlignTop
                            }
                            Inline {
                                objectName: "bullet"
                                text: block.text
                                Layout.fillWidth: true
                            }
                        }
                    }
                    Component {
                        id: row
                        Column {
                            spacing: 0
                            // The cells share the row's width equally.
                            Row {
                                id: cellsRow
                                width: parent.width
                                spacing: 12
                                topPadding: 3
                                bottomPadding: 3
                                Repeater {
                                    id: cellRepeater
                                    model: block.cells
                                    delegate: Inline {
                                        required property string modelData
                                        objectName: "cell"
                                        text: modelData
                                        font: Theme.callout
                                        width: (cellsRow.width - cellsRow.spacing * (cellRepeater.count - 1))
                                               / Math.max(1, cellRepeater.count)
                                    }
                                }
                            }
                            Rectangle {
                                width: parent.width
                                height: 1
                                color: Theme.separator
                            }
                        }
                    }
                    Component {
                        id: line
                        Inline {
                            objectName: "text"
                            text: block.text
                        }
                    }
                }
            }

            Item { Layout.preferredHeight: 16 }
        }
    }
}

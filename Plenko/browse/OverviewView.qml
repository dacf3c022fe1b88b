pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The home page: how much can be freed safely now, then the index at a glance (savings, the
// disk by category, the biggest folders and files, what changed). Before an index exists it
// shows a spinner or the empty-index view; OverviewPage decides which.
Item {
    id: root

    required property AppState appState
    signal chooseFolders()

    OverviewPage {
        id: home
        objectName: "overviewPage"
        appState: root.appState
        maintenance: AppServices.maintenance
    }

    ScrollView {
        id: scroll
        objectName: "overviewContent"
        anchors.fill: parent
        visible: home.view === "content"
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 56

        ColumnLayout {
            id: column
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            y: 28
            width: Math.min(scroll.availableWidth, 1100)
            spacing: 32

            // A scan cut off before it finished (the process ended under it): said until the
            // next scan, with the way to run one.
            RowLayout {
                objectName: "interruptedLine"
                visible: home.interruptedText !== ""
                spacing: 10
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                Layout.fillWidth: true
                SymbolIcon {
                    name: "exclamationmark.triangle.fill"
                    color: Theme.orange
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Layout.alignment: Qt.AlignVCenter
                }
                Label {
                    objectName: "interruptedText"
                    text: home.interruptedText
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.text
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "scanAgainButton"
                    text: "Scan Again"
                    onClicked: home.scanNow()
                }
            }

            // The answer.
            ColumnLayout {
                objectName: "answerCard"
                spacing: 10
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                Layout.fillWidth: true

                Label {
                    objectName: "answerTitle"
                    textFormat: Text.StyledText
                    // The figure counts up to a new value, briefly; at once under reduce motion.
                    property real shownBytes: home.safeBytes
                    Behavior on shownBytes {
                        enabled: !ReduceMotion.reduced
                        NumberAnimation { duration: 450; easing.type: Easing.OutCubic }
                    }
                    text: home.canFree
                          ? "You can free about <font color=\"" + Theme.accent + "\">" + home.bytesText(shownBytes) + "</font> safely"
                          : home.title
                    font.pointSize: Theme.basePoint + 12
                    font.weight: Font.DemiBold
                    color: Theme.text
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    HoverHandler { id: answerHover }
                    ToolTip.visible: home.canFree && answerHover.hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Files with other hard links aren't counted: they free no space while their other links remain."
                }
                Label {
                    objectName: "answerSubtitle"
                    text: home.subtitle
                    textFormat: Text.PlainText
                    font: Theme.title3
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    spacing: home.canFree ? 14 : 8
                    Layout.topMargin: 6
                    Button {
                        objectName: "reviewFreeButton"
                        visible: home.canFree
                        text: home.freeButton.replace("&", "&&")  // a lone "&" would be a mnemonic
                        highlighted: true
                        leftPadding: 18
                        rightPadding: 18
                        padding: 9
                        onClicked: home.showSafe = true
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Pick what goes, right here. You'll see every file before anything moves."
                    }
                    Button {
                        objectName: "openCleanupButton"
                        visible: home.canFree
                        text: "Open Clean Up"
                        flat: true
                        padding: 9
                        onClicked: home.openCleanup()
                    }
                    Button {
                        objectName: "olderFilesButton"
                        visible: home.olderButton
                        text: "Look at Older Files"
                        highlighted: true
                        leftPadding: 18
                        rightPadding: 18
                        padding: 9
                        onClicked: home.openCleanup()
                    }
                    Button {
                        objectName: "browseBySizeButton"
                        visible: !home.canFree && !home.counting
                        text: "Browse by Size"
                        leftPadding: 18
                        rightPadding: 18
                        padding: 9
                        onClicked: home.browseBySize()
                    }
                }
            }

            SavingsCard {
                objectName: "savingsCard"
                model: home.savingsCard
                Layout.leftMargin: 28
                Layout.maximumWidth: 560
                Layout.fillWidth: true
            }

            DiskBar {
                objectName: "diskBarSection"
                visible: home.hasDisk
                model: home.diskBar as DiskBarModel
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                Layout.fillWidth: true
            }

            RowLayout {
                spacing: 32
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                Layout.fillWidth: true

                ColumnLayout {
                    objectName: "biggestFolders"
                    spacing: 10
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    Label {
                        text: "Biggest folders"
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.text
                    }
                    Repeater {
                        model: home.folders
                        delegate: SizeBarRow {
                            required property var modelData
                            objectName: "folderRow"
                            icon: "folder.fill"
                            name: modelData.name
                            sub: modelData.sub
                            place: modelData.place
                            size: modelData.sizeText
                            fraction: modelData.fraction
                            color: modelData.color
                            Layout.fillWidth: true
                            onClicked: home.openFolder(modelData.path)
                        }
                    }
                }

                ColumnLayout {
                    objectName: "biggestFiles"
                    spacing: 10
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    Label {
                        text: "Biggest files"
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.text
                    }
                    Repeater {
                        model: home.files
                        delegate: FileSizeRow {
                            required property var modelData
                            objectName: "fileRow"
                            path: modelData.path
                            name: modelData.name
                            folder: modelData.parent
                            size: modelData.sizeText
                            help: modelData.help
                            Layout.fillWidth: true
                            onClicked: home.openFile(modelData.path)
                            onMenuRequested: fileMenu.show(home.menuFor(modelData.path))
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "changedSection"
                visible: home.growth.length > 0
                spacing: 8
                Layout.leftMargin: 28
                Layout.maximumWidth: 560
                Layout.fillWidth: true
                Label {
                    text: "Changed since the last scan"
                    textFormat: Text.PlainText
                    font: Theme.headline
                    color: Theme.text
                }
                Repeater {
                    model: home.growth
                    delegate: Item {
                        id: growthRow
                        required property var modelData
                        objectName: "growthRow"
                        Layout.fillWidth: true
                        implicitHeight: growthLine.implicitHeight + 4
                        RowLayout {
                            id: growthLine
                            anchors.fill: parent
                            Label {
                                text: growthRow.modelData.shown
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.text
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            Label {
                                text: growthRow.modelData.change
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.secondaryText
                            }
                        }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: home.openFolder(growthRow.modelData.path) }
                    }
                }
            }
        }
    }

    ColumnLayout {
        objectName: "overviewProgress"
        anchors.centerIn: parent
        visible: home.view === "scanning" || home.view === "loading"
        spacing: 12
        Spinner {
            running: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "progressLabel"
            text: home.view === "scanning" ? "Looking through your files…" : home.loadingText
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
    }

    HomeEmptyView {
        objectName: "homeEmpty"
        anchors.fill: parent
        visible: home.view === "empty"
        page: home
        onChooseFolders: root.chooseFolders()
    }

    ItemMenu {
        id: fileMenu
        objectName: "fileMenu"
    }

    SafeCleanupSheet {
        objectName: "safeSheet"
        appState: root.appState
        shown: home.showSafe
        onDismissed: home.showSafe = false
    }
}

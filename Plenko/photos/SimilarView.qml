import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Similar Photos page: starts and follows the finder's search, lists its groups and lets
// the user mark the copies that should go, then hands them to the Trash confirmation.
Item {
    id: root

    property AppState appState
    readonly property SimilarPageModel model: pageModel

    SimilarPageModel {
        id: pageModel
        appState: root.appState
        finder: AppServices.similar
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // While searching: progress, what the search does and Stop.
        RowLayout {
            objectName: "progressStrip"
            visible: pageModel.running
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            ProgressBar {
                from: 0
                to: 1
                value: pageModel.progress
                Layout.preferredWidth: 160
            }
            Label {
                objectName: "phaseText"
                text: pageModel.phase
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Button {
                objectName: "stopButton"
                text: "Stop"
                onClicked: pageModel.stop()
            }
        }

        // After a search that found groups: the summary, the Select menu and the options.
        RowLayout {
            objectName: "header"
            visible: !pageModel.running && pageModel.groupCount > 0
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Label {
                objectName: "summary"
                text: pageModel.summary
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Button {
                id: selectButton
                objectName: "selectMenuButton"
                text: "Select"
                onClicked: selectMenu.popup(selectButton, 0, selectButton.height)
                FittedMenu {
                    id: selectMenu
                    MenuItem {
                        objectName: "selectMenuItem"
                        text: "Pixel-identical copies"
                        onTriggered: pageModel.selectPixelTwins()
                    }
                    MenuItem {
                        objectName: "selectMenuItem"
                        text: "Exact re-saves (same date and camera)"
                        onTriggered: pageModel.selectMetadataTwins()
                    }
                    MenuItem {
                        objectName: "selectMenuItem"
                        text: "Everything except the copy that stays"
                        onTriggered: pageModel.selectAllButKeepers()
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "selectMenuItem"
                        text: "Whole groups, including the copies that stay"
                        onTriggered: pageModel.selectWholeGroups()
                    }
                    MenuItem {
                        objectName: "selectMenuItem"
                        text: "Deselect All"
                        onTriggered: pageModel.deselectAll()
                    }
                }
            }
            Button {
                id: optionsButton
                objectName: "optionsButton"
                text: "Options"
                icon.source: "qrc:/Plenko/icons/slider.horizontal.3.svg"
                icon.width: 14
                icon.height: 14
                onClicked: options.opened ? options.close() : options.open()
                Popup {
                    id: options
                    objectName: "optionsPopover"
                    y: optionsButton.height + 4
                    x: optionsButton.width - width
                    padding: 16
                    // Focused, so that Escape reaches it.
                    focus: true
                    ColumnLayout {
                        spacing: 12
                        Label {
                            text: "Match"
                            font: Theme.headline
                        }
                        Repeater {
                            model: [
                                { title: "Pixel-identical only", value: 0 },
                                { title: "Near-identical only", value: 0.25 },
                                { title: "Similar", value: 0.45 },
                                { title: "Loosely alike", value: 0.7 }
                            ]
                            RadioButton {
                                required property var modelData
                                text: modelData.title
                                checked: Math.abs(pageModel.threshold - modelData.value) < 1e-9
                                onClicked: pageModel.threshold = modelData.value
                            }
                        }
                        Switch {
                            text: "Include videos"
                            checked: pageModel.includeVideos
                            onToggled: pageModel.includeVideos = checked
                        }
                        Button {
                            text: "Search Again"
                            highlighted: true
                            onClicked: {
                                options.close()
                                pageModel.search()
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            visible: pageModel.running || pageModel.groupCount > 0
            color: Theme.separator
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        // The groups, a spinner while searching, or the way in.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: groups
                objectName: "groups"
                anchors.fill: parent
                visible: pageModel.groupCount > 0
                clip: true
                spacing: 12
                topMargin: 16
                bottomMargin: 16
                leftMargin: 16
                rightMargin: 16
                model: pageModel
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: SimilarGroupRow {
                    required property int index
                    width: groups.width - groups.leftMargin - groups.rightMargin
                    model: pageModel
                    row: index
                }
            }

            Spinner {
                anchors.centerIn: parent
                visible: pageModel.running && pageModel.groupCount === 0
                running: true
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: !pageModel.running && pageModel.groupCount === 0
                spacing: 10

                SymbolIcon {
                    name: "square.on.square"
                    color: Theme.tertiaryText
                    Layout.preferredWidth: 54
                    Layout.preferredHeight: 54
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 4
                }
                Label {
                    text: "Find look-alike photos"
                    font: Theme.title3
                    color: Theme.text
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: "Bursts, edits and saved-again copies. Plenko compares what the pictures show, on this computer."
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "findButton"
                    text: "Find Similar Photos"
                    highlighted: true
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 6
                    onClicked: pageModel.search()
                }
                CheckBox {
                    objectName: "videosCheck"
                    text: "Include videos"
                    checked: pageModel.includeVideos
                    onToggled: pageModel.includeVideos = checked
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }

        // The marked files and what can be done with them.
        SelectionBar {
            objectName: "selectionBar"
            model: pageModel.selectionBar
            visible: shown || implicitHeight > 0
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }
    }

    // A row's "Compare with the One That Stays" opens the shared compare sheet.
    CompareView {
        objectName: "compareSheet"
        appState: root.appState
        target: pageModel.compareTarget
        shown: pageModel.compareOpen
        onDone: pageModel.closeCompare()
    }
}

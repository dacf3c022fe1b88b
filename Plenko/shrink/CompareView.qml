import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The compare sheet for one target: the header (name, subtitle, mode picker, zoom controls,
// Done), the picture area and the footer with a card per side and the file buttons or the
// preview controls. It opens while `shown` is true; Done, Escape or any other close reports
// `done` for its owner to clear the target. Each opening makes a fresh CompareModel, which is
// destroyed (stopping its players and deleting its preview) when the sheet closes.
Popup {
    id: root

    required property AppState appState
    property compareTarget target
    required property bool shown
    signal done()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    // 1100 × 780 when there is room, at least 900 × 620 unless the window is smaller.
    width: parent ? Math.min(parent.width - 16, Math.max(900, Math.min(1100, parent.width - 80))) : 1100
    height: parent ? Math.min(parent.height - 16, Math.max(620, Math.min(780, parent.height - 60))) : 780
    padding: 0

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (shown) done()

    background: Rectangle {
        radius: 10
        color: Theme.window
        border.color: Theme.popoverBorder
    }

    contentItem: Loader {
        active: root.visible
        sourceComponent: sheet
    }

    Component {
        id: sheet

        ColumnLayout {
            id: content
            spacing: 0

            CompareModel {
                id: compare
                objectName: "compareModel"
                appState: root.appState
                settings: AppServices.mediaSettings
                engine: AppServices.shrinkMedia
                target: root.target
                displayScale: Screen.devicePixelRatio
                Component.onCompleted: start()
            }

            Shortcut {
                sequences: ["Ctrl+-"]
                enabled: compare.zoomEnabled && !compare.atFit
                onActivated: compare.zoomBy(2 / 3)
            }
            Shortcut {
                sequences: ["Ctrl+=", "Ctrl++"]
                enabled: compare.zoomEnabled
                onActivated: compare.zoomBy(1.5)
            }
            Shortcut {
                sequence: "Ctrl+0"
                enabled: compare.zoomEnabled
                onActivated: compare.zoomToFit()
            }
            Shortcut {
                sequence: "Ctrl+R"
                enabled: compare.updateEnabled
                onActivated: compare.updatePreview()
            }
            // Space flips in Flip mode only; elsewhere it passes on.
            Shortcut {
                sequence: "Space"
                enabled: compare.mode === 2
                onActivated: compare.spaceKey()
            }

            // --- header
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Layout.margins: 12

                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.minimumWidth: 120
                    Label {
                        objectName: "compareTitle"
                        text: compare.title
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.text
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "compareSubtitle"
                        text: compare.subtitle
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                SegmentedPicker {
                    objectName: "modePicker"
                    options: compare.modeNames.map(name => ({ key: name, title: name }))
                    current: compare.modeNames[compare.mode]
                    onChosen: key => compare.mode = compare.modeNames.indexOf(key)
                    Layout.preferredWidth: 290
                    ToolTip.visible: pickerHover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Split: drag the line. Flip: click the picture or press Space."
                    HoverHandler { id: pickerHover }
                }
                RowLayout {
                    objectName: "zoomControls"
                    spacing: 2
                    enabled: compare.zoomEnabled
                    ZoomButton {
                        objectName: "zoomOut"
                        symbol: "minus.magnifyingglass"
                        tip: "Zoom out (Ctrl+\u2212)"
                        enabled: !compare.atFit
                        onClicked: compare.zoomBy(2 / 3)
                    }
                    Button {
                        id: zoomMenuButton
                        objectName: "zoomMenu"
                        flat: true
                        text: compare.zoomLabel
                        font: Theme.body
                        implicitWidth: 62
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Pinch or Ctrl+scroll to zoom, scroll or drag to move, double-click for 100%"
                        onClicked: zoomMenu.open()
                        FittedMenu {
                            id: zoomMenu
                            y: zoomMenuButton.height
                            MenuItem {
                                text: "Fit"
                                onTriggered: compare.zoomToFit()
                            }
                            MenuSeparator {}
                            MenuItem { text: compare.zoomPresets[0]; onTriggered: compare.setPercent(0.5) }
                            MenuItem { text: compare.zoomPresets[1]; onTriggered: compare.setPercent(1) }
                            MenuItem { text: compare.zoomPresets[2]; onTriggered: compare.setPercent(2) }
                            MenuItem { text: compare.zoomPresets[3]; onTriggered: compare.setPercent(4) }
                            MenuItem { text: compare.zoomPresets[4]; onTriggered: compare.setPercent(8) }
                        }
                    }
                    ZoomButton {
                        objectName: "zoomIn"
                        symbol: "plus.magnifyingglass"
                        tip: "Zoom in (Ctrl++)"
                        onClicked: compare.zoomBy(1.5)
                    }
                }
                Button {
                    objectName: "doneButton"
                    text: "Done"
                    font: Theme.body
                    onClicked: root.close()
                }
            }

            Rectangle { color: Theme.separator; implicitHeight: 1; Layout.fillWidth: true }

            CompareArea {
                objectName: "compareArea"
                model: compare
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 360
            }

            Rectangle { color: Theme.separator; implicitHeight: 1; Layout.fillWidth: true }

            CompareFooter {
                objectName: "compareFooter"
                model: compare
                Layout.fillWidth: true
            }
        }
    }

    component ZoomButton: AbstractButton {
        id: zoomButton
        property string symbol
        property string tip
        implicitWidth: 28
        implicitHeight: 26
        contentItem: SymbolIcon {
            name: zoomButton.symbol
            color: zoomButton.enabled ? Theme.text : Theme.tertiaryText
            anchors.centerIn: parent
            width: 16
            height: 16
        }
        background: Rectangle {
            radius: 5
            color: zoomButton.pressed ? Theme.track : "transparent"
        }
        PlainToolTip {
            visible: parent.hovered
            delay: 600
            text: parent.tip
        }
    }
}

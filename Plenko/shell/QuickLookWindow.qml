import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import QtMultimedia
import Plenko

// The preview window: shown while the state's Quick Look has an item. Pictures and PDF first pages
// at the window's size, videos and sound with their controls, text files as text, anything
// else its icon with its facts. Left and Right step through the items; Space or Escape closes.
Window {
    id: root

    required property AppState appState
    readonly property QuickLookModel model: ql

    title: ql.name
    // At most nine tenths of the screen, so that the whole window fits on a small one.
    width: Math.min(900, Math.floor(Screen.desktopAvailableWidth * 0.9))
    height: Math.min(680, Math.floor(Screen.desktopAvailableHeight * 0.9))
    minimumWidth: 420
    minimumHeight: 320
    color: Theme.window
    visible: ql.shown
    onClosing: ql.close()
    // Shown, it takes the keys (Left, Right, Space, Escape) from the window it was opened in.
    onVisibleChanged: if (visible) requestActivate()

    QuickLookModel {
        id: ql
        quickLook: root.appState.quickLook
    }

    Shortcut { sequences: ["Left"]; enabled: ql.canStep; onActivated: ql.step(-1) }
    Shortcut { sequences: ["Right"]; enabled: ql.canStep; onActivated: ql.step(1) }
    Shortcut { sequences: ["Space", "Escape"]; onActivated: ql.close() }
    // Ctrl+Q quits from here as from the main window.
    Shortcut { sequence: "Ctrl+Q"; onActivated: Qt.quit() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The title bar: the name, its facts, the place in the list and the buttons.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: "quickLookName"
                    text: ql.name
                    textFormat: Text.PlainText
                    font: Theme.headline
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "quickLookFacts"
                    text: ql.facts
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Label {
                objectName: "quickLookPosition"
                visible: ql.position !== ""
                text: ql.position
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
            }
            ToolButton {
                objectName: "quickLookPrevious"
                focusPolicy: Qt.NoFocus
                visible: ql.canStep
                icon.source: "qrc:/Plenko/icons/chevron.right.svg"
                rotation: 180
                ToolTip.visible: hovered
                ToolTip.text: "Previous"
                onClicked: ql.step(-1)
            }
            ToolButton {
                objectName: "quickLookNext"
                focusPolicy: Qt.NoFocus
                visible: ql.canStep
                icon.source: "qrc:/Plenko/icons/chevron.right.svg"
                ToolTip.visible: hovered
                ToolTip.text: "Next"
                onClicked: ql.step(1)
            }
            Button {
                objectName: "quickLookOpen"
                focusPolicy: Qt.NoFocus
                text: "Open"
                enabled: !ql.missing
                onClicked: ql.openFile()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        // The preview.
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Image {
                id: picture
                objectName: "quickLookImage"
                anchors.fill: parent
                anchors.margins: 16
                visible: ql.kind === "image" && status !== Image.Error
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectFit
                source: ql.kind === "image"
                        ? ql.imageSource(body.width * Screen.devicePixelRatio, body.height * Screen.devicePixelRatio)
                        : ""
            }
            Spinner {
                objectName: "quickLookBusy"
                anchors.centerIn: parent
                running: ql.kind === "image" && picture.status === Image.Loading
            }

            ScrollView {
                objectName: "quickLookText"
                anchors.fill: parent
                visible: ql.kind === "text"
                TextArea {
                    readOnly: true
                    activeFocusOnPress: false
                    text: ql.text
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pointSize: Theme.basePoint
                    wrapMode: TextEdit.NoWrap
                    selectByMouse: true
                    leftPadding: 16
                    topPadding: 12
                    background: Rectangle { color: Theme.base }
                }
            }

            // Sound, an unreadable picture or any other file: its icon and facts.
            ColumnLayout {
                objectName: "quickLookOther"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 8
                visible: ql.kind === "other" || ql.kind === "audio"
                         || (ql.kind === "image" && picture.status === Image.Error)
                ThumbView {
                    path: ql.path
                    side: 128
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 128
                    Layout.preferredHeight: 128
                }
                Label {
                    text: ql.name
                    textFormat: Text.PlainText
                    font: Theme.title3
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: ql.facts
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            // Videos and sound: the player only while one is shown (it opens the sound output).
            // The file is not "ComponentBehavior: Bound": Qt 6.4's Loader refuses to make a bound
            // component, inline or not ("outside its creation context").
            Loader {
                objectName: "quickLookMedia"
                anchors.fill: parent
                active: ql.shown && (ql.kind === "video" || ql.kind === "audio")
                sourceComponent: mediaComponent
            }
            Component {
                id: mediaComponent
                Item {
                    MediaPlayer {
                        id: player
                        source: ql.fileUrl
                        audioOutput: AudioOutput {}
                        videoOutput: videoOut
                        Component.onCompleted: play()
                        onSourceChanged: play()
                    }
                    VideoOutput {
                        id: videoOut
                        objectName: "quickLookVideo"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.bottom: controls.top
                        visible: ql.kind === "video"
                        fillMode: VideoOutput.PreserveAspectFit
                        // The frames, where the software renderer draws no VideoOutput.
                        SoftwareFrames { anchors.fill: parent }
                    }
                    RowLayout {
                        id: controls
                        objectName: "quickLookControls"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 12
                        spacing: 10
                        // No control takes the keys: the arrows step and Space closes.
                        Button {
                            objectName: "quickLookPlay"
                            focusPolicy: Qt.NoFocus
                            text: player.playbackState === MediaPlayer.PlayingState ? "Pause" : "Play"
                            onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause()
                                                                                        : player.play()
                        }
                        Slider {
                            focusPolicy: Qt.NoFocus
                            from: 0
                            to: Math.max(1, player.duration)
                            value: player.position
                            enabled: player.seekable
                            Layout.fillWidth: true
                            onMoved: player.position = value
                        }
                        Label {
                            function clock(ms) {
                                const s = Math.floor(ms / 1000)
                                return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0")
                            }
                            text: clock(player.position) + " / " + clock(player.duration)
                            font: Theme.caption
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }
    }
}

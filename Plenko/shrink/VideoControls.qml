import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The play bar under a video comparison: play or pause (the P key), the position slider, the
// time and the previous and next frame buttons.
Rectangle {
    id: root

    required property PlayerPair pair

    color: Qt.rgba(0, 0, 0, 0.5)
    implicitHeight: bar.implicitHeight + 16

    Shortcut {
        sequence: "P"
        onActivated: root.pair.toggle()
    }

    RowLayout {
        id: bar
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        BarButton {
            objectName: "playButton"
            symbol: root.pair.playing ? "pause.fill" : "play.fill"
            Layout.preferredWidth: 18
            onClicked: root.pair.toggle()
        }
        Slider {
            objectName: "positionSlider"
            from: 0
            to: root.pair.sliderEnd
            value: root.pair.position
            Layout.fillWidth: true
            onMoved: root.pair.seek(value)
        }
        Label {
            objectName: "timeText"
            text: root.pair.timeText
            textFormat: Text.PlainText
            font: Theme.caption
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        BarButton {
            objectName: "previousFrame"
            symbol: "backward.frame"
            tip: "Previous frame"
            onClicked: root.pair.step(-1)
        }
        BarButton {
            objectName: "nextFrame"
            symbol: "forward.frame"
            tip: "Next frame"
            onClicked: root.pair.step(1)
        }
    }

    component BarButton: AbstractButton {
        id: button
        property string symbol
        property string tip
        implicitWidth: 22
        implicitHeight: 22
        focusPolicy: Qt.NoFocus
        contentItem: SymbolIcon {
            name: button.symbol
            color: button.pressed ? Qt.rgba(1, 1, 1, 0.6) : "white"
        }
        PlainToolTip {
            visible: parent.tip !== "" && parent.hovered
            text: parent.tip
            delay: 600
        }
    }
}

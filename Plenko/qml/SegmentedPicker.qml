pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A segmented picker: one segment per option ({key, title}), the option whose key is
// `current` shown chosen; choosing a segment reports its key. An option with a `symbol` shows
// that symbol in place of its title (which then names it for accessibility); one with a `tip`
// has that tooltip.
Rectangle {
    id: root

    required property var options
    required property string current
    signal chosen(string key)

    implicitHeight: 28
    implicitWidth: segments.implicitWidth + 4
    radius: 7
    color: Theme.track

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: root.options

            AbstractButton {
                id: segment

                required property var modelData

                readonly property string symbol: modelData.symbol ?? ""
                readonly property string tip: modelData.tip ?? ""

                objectName: "segment"
                text: modelData.title
                checked: modelData.key === root.current
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                implicitWidth: (symbol !== "" ? 16 : label.implicitWidth) + 24
                onClicked: root.chosen(modelData.key)
                Accessible.name: text
                PlainToolTip {
                    visible: segment.tip !== "" && segment.hovered
                    delay: 600
                    text: segment.tip
                }

                background: Rectangle {
                    radius: 5
                    color: segment.checked ? Theme.base : "transparent"
                    border.color: segment.checked ? Theme.separator : "transparent"
                }
                FocusFrame {}
                contentItem: Item {
                    Label {
                        id: label
                        anchors.fill: parent
                        visible: segment.symbol === ""
                        text: segment.text
                        textFormat: Text.PlainText
                        font: segment.checked ? Theme.medium : Theme.body
                        color: Theme.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    SymbolIcon {
                        objectName: "segmentSymbol"
                        visible: segment.symbol !== ""
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        name: segment.symbol
                        color: Theme.text
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The sidebar: the page rows (the shrink pages under "Shrink"), and pinned under them the
// footer with its warnings and the History button. The list scrolls above the footer.
Rectangle {
    id: root

    required property ContentModel content

    color: Theme.dark ? Qt.lighter(Theme.window, 1.18) : Qt.darker(Theme.window, 1.035)

    ListView {
        id: list
        objectName: "sidebarList"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        anchors.topMargin: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        activeFocusOnTab: true
        model: root.content.sidebar

        delegate: Column {
            id: entry
            required property string pageId
            required property string title
            required property string symbol
            required property string section
            required property bool startsSection
            width: ListView.view.width

            Item {
                width: entry.width
                height: 30
                visible: entry.startsSection
                Label {
                    objectName: "sectionHeader"
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 5
                    text: entry.section
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryText
                }
            }

            ItemDelegate {
                id: row
                readonly property string pageId: entry.pageId
                readonly property string title: entry.title
                readonly property string symbol: entry.symbol
                readonly property bool selected: pageId === root.content.selectedRow

                objectName: "row_" + pageId
                width: entry.width
                height: 32
                leftPadding: 10
                rightPadding: 10
                hoverEnabled: true
                onClicked: root.content.select(pageId)

                background: Rectangle {
                    x: 8
                    width: row.width - 16
                    height: row.height - 2
                    y: 1
                    radius: 6
                    color: row.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.dark ? 0.32 : 0.16)
                                        : (row.hovered ? Theme.track : "transparent")
                }
                contentItem: RowLayout {
                    spacing: 9
                    SymbolIcon {
                        name: row.symbol
                        color: row.selected ? Theme.accent : Theme.secondaryText
                        Layout.preferredWidth: 17
                        Layout.preferredHeight: 17
                        Layout.leftMargin: 8
                        Layout.alignment: Qt.AlignVCenter
                    }
                    Label {
                        objectName: "rowTitle"
                        text: row.title
                        textFormat: Text.PlainText
                        font: row.selected ? Theme.medium : Theme.body
                        color: Theme.text
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                    }
                }
            }
        }

        // Up and down move the selection along the rows.
        Keys.onUpPressed: step(-1)
        Keys.onDownPressed: step(1)
        function step(by) {
            let at = -1
            const ids = []
            for (let i = 0; i < count; ++i) {
                const item = itemAtIndex(i)
                ids.push(item ? item.pageId : "")
                if (item && item.pageId === root.content.selectedRow) at = i
            }
            const next = Math.max(0, Math.min(count - 1, at < 0 ? 0 : at + by))
            root.content.select(ids[next])
        }
    }

    SidebarFooter {
        id: footer
        content: root.content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}

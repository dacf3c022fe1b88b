pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Plenko

// Every file list of the application: the items as a grid of tiles or a table, the controls
// row (layout, tile size, sort, count, Select All), the Photos access bar, the empty
// placeholder and the selection bar. The caller owns the items and the selection; selection,
// keys, sorting and the stored settings live in FileBrowserController.
Item {
    id: root

    required property AppState appState
    property var items
    property var selection: []
    property string emptyText: "Nothing here"
    property bool canOpenFolder: false
    property bool actionable: true
    property bool showNames: true
    property bool showControls: true
    property bool bar: true
    property string forcedLayout: ""
    property bool sortable: false
    property string layoutKey: "browse"
    property string defaultLayout: "grid"
    property bool pinIlvo: false
    readonly property FileBrowserController controller: ctl

    signal openFolder(string path)
    signal selectionEdited(var paths)

    FileBrowserController {
        id: ctl
        state: root.appState
        quickLookState: root.appState.quickLook
        permissions: root.appState.permissions
        items: root.items
        selection: root.selection
        emptyText: root.emptyText
        canOpenFolder: root.canOpenFolder
        actionable: root.actionable
        showNames: root.showNames
        showControls: root.showControls
        bar: root.bar
        forcedLayout: root.forcedLayout
        sortable: root.sortable
        layoutKey: root.layoutKey
        defaultLayout: root.defaultLayout
        pinIlvo: root.pinIlvo
        onSelectionEdited: (paths) => root.selectionEdited(paths)
        onOpenFolder: (path) => root.openFolder(path)
    }

    function modifiersOf(mouse) {
        return mouse.modifiers & (Qt.ControlModifier | Qt.ShiftModifier)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Controls row.
        RowLayout {
            visible: root.showControls
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8

            SegmentedPicker {
                objectName: "layoutPicker"
                visible: root.forcedLayout === ""
                Accessible.name: "Layout"
                options: [{ key: "grid", title: "Grid", symbol: "square.grid.2x2" },
                          { key: "list", title: "List", symbol: "list.bullet" }]
                current: ctl.layout
                onChosen: (key) => ctl.storedLayout = key
                Layout.preferredWidth: 80
                ToolTip.visible: layoutHover.hovered
                ToolTip.text: "Big previews or a list"
                HoverHandler { id: layoutHover }
            }
            Slider {
                objectName: "tileSlider"
                visible: ctl.layout === "grid"
                from: 90
                to: 320
                value: ctl.tileSize
                onMoved: ctl.tileSize = value
                Layout.preferredWidth: 120
                ToolTip.visible: hovered
                ToolTip.text: "Preview size"
            }
            ComboBox {
                objectName: "sortMenu"
                visible: root.sortable
                model: [{ key: "newest", title: "Newest First" }, { key: "oldest", title: "Oldest First" },
                        { key: "largest", title: "Largest First" }, { key: "smallest", title: "Smallest First" },
                        { key: "name", title: "Name" }]
                textRole: "title"
                valueRole: "key"
                displayText: ctl.sortLabel
                currentIndex: indexOfValue(ctl.currentSort)
                onActivated: ctl.chooseSort(currentValue)
                ToolTip.visible: hovered
                ToolTip.text: "Sort by date, size or name"
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "countText"
                text: ctl.countText
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
            }
            Button {
                objectName: "selectAllButton"
                visible: root.actionable
                text: "Select All"
                onClicked: ctl.selectAll()
            }
        }
        Rectangle {
            visible: root.showControls
            color: Theme.separator
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        PhotosAccessBar {
            objectName: "photosAccessBar"
            visible: ctl.showPhotosBar
            permissions: ctl.permissions
            Layout.fillWidth: true
        }
        Rectangle {
            visible: ctl.showPhotosBar
            color: Theme.separator
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        EmptyStateView {
            objectName: "browserEmpty"
            visible: ctl.count === 0
            title: root.emptyText
            icon: "tray"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // The grid.
        GridView {
            id: grid
            objectName: "grid"
            visible: ctl.count > 0 && ctl.layout === "grid"
            clip: true
            focus: visible
            activeFocusOnTab: true
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            leftMargin: 12
            rightMargin: 12
            topMargin: 12
            bottomMargin: 12
            // No rows bound beyond the view: a re-sort or a selection change updates only the
            // tiles in view (tiles are reused, so a scroll binds one row either way).
            cacheBuffer: 0
            reuseItems: true
            model: ctl.gridModel
            cellWidth: Math.floor((width - 24) / ctl.columns)
            cellHeight: ctl.tileSize + (root.showNames ? 62 : 40)
            ScrollBar.vertical: ScrollBar {}
            Layout.fillWidth: true
            Layout.fillHeight: true
            onWidthChanged: ctl.gridWidth = width
            Component.onCompleted: ctl.gridWidth = width

            // The tile is the cell, so the model's roles reach it directly.
            delegate: Tile {
                id: cell
                required property int index
                required property bool isFolder
                folder: isFolder
                width: grid.cellWidth
                height: grid.cellHeight
                inset: 6
                side: ctl.tileSize
                selectable: root.actionable
                showName: root.showNames

                // The tile the keys act on, while the grid has them.
                Rectangle {
                    objectName: "gridFocusTile"
                    anchors.fill: parent
                    anchors.margins: 3
                    z: 10
                    radius: 15
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.accent
                    visible: grid.activeFocus && grid.keyed && cell.index === grid.keyIndex
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        grid.forceActiveFocus()
                        grid.keyIndex = cell.index
                        if (mouse.button === Qt.RightButton) {
                            menu.show(ctl.menuFor(cell.index, false))
                            return
                        }
                        ctl.click(cell.index, root.modifiersOf(mouse))
                    }
                    onDoubleClicked: (mouse) => {
                        if (mouse.button === Qt.LeftButton) ctl.openRow(cell.index)
                    }
                }
            }

            // The tile the keys are on: the anchor's, moved alone by Ctrl and an arrow; shown
            // once the keys are in use here (Tab came in, a key was pressed), not after a click.
            property int keyIndex: 0
            property bool keyed: false
            onActiveFocusChanged: if (!activeFocus) keyed = false
            Connections {
                target: ctl
                function onAnchorChanged() {
                    if (ctl.anchorRow >= 0) {
                        grid.keyIndex = ctl.anchorRow
                        grid.positionViewAtIndex(ctl.anchorRow, GridView.Contain)
                    }
                }
            }
            property Item focusBefore: null
            Connections {
                target: grid.Window.window
                function onActiveFocusItemChanged() {
                    const now = grid.Window.activeFocusItem
                    const before = grid.focusBefore
                    if (now === grid)
                        grid.keyed = before !== null && (before.nextItemInFocusChain(true) === grid
                                                         || before.nextItemInFocusChain(false) === grid)
                    grid.focusBefore = now
                }
            }

            Keys.onPressed: (event) => {
                const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                if (ctrl && event.key === Qt.Key_Space) {
                    // Ticks or unticks the tile the keys are on, the others kept.
                    const at = Math.max(0, Math.min(keyIndex, ctl.count - 1))
                    ctl.click(at, Qt.ControlModifier)
                    keyIndex = at
                } else if (event.key === Qt.Key_Space) {
                    ctl.quickLook()
                } else if (ctrl && (event.key === Qt.Key_Left || event.key === Qt.Key_Right
                                    || event.key === Qt.Key_Up || event.key === Qt.Key_Down)) {
                    if (event.key === Qt.Key_Up && root.canOpenFolder) return  // the enclosing folder
                    const step = event.key === Qt.Key_Left ? -1 : event.key === Qt.Key_Right ? 1
                               : event.key === Qt.Key_Up ? -ctl.columns : ctl.columns
                    keyIndex = Math.max(0, Math.min(keyIndex + step, ctl.count - 1))
                    positionViewAtIndex(keyIndex, GridView.Contain)
                } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Right
                           || event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                    if (ctrl && event.key === Qt.Key_Up) return  // the enclosing folder
                    ctl.move(event.key, (event.modifiers & Qt.ShiftModifier) !== 0)
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    ctl.openAnchor()
                } else if (ctrl && event.key === Qt.Key_A) {
                    ctl.selectAll()
                } else {
                    return
                }
                keyed = true
                event.accepted = true
            }
        }

        // The table.
        ColumnLayout {
            id: tablePane
            objectName: "table"
            visible: ctl.count > 0 && ctl.layout === "list"
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Fixed columns, and Name, Date, Note and Where sized by what they show: Note from 90
            // to 130 as its widest note needs; Name from its ideal 280 up to its longest name, with
            // the room the others leave; Date 170, the width of a whole date and time; Where the
            // rest, at least 160. Short of room, Name gives way down to 180 and the list scrolls
            // sideways.
            readonly property real noteWidth: {
                ctl.count  // the notes change with the items
                const note = Qt.font({ family: Theme.caption.family, pointSize: Theme.caption.pointSize,
                                       weight: Font.DemiBold })
                return Math.max(90, Math.min(130, ctl.noteWidth(note) + 16))
            }
            readonly property real fixedWidth: 34 + 80 + 170 + 100 + 100 + 100 + noteWidth
            // Measured once per change of the items, not at every step of a resize.
            readonly property real nameNeed: {
                ctl.count
                return ctl.nameWidth(Theme.body, Theme.caption) + 16
            }
            readonly property real nameWidth: Math.max(180, Math.min(Math.max(280, nameNeed),
                                                                     table.width - fixedWidth - 160))
            readonly property var columnWidths: [34, nameWidth, 80, 170, 100, noteWidth, 100, 100,
                                                 Math.max(160, table.width - fixedWidth - nameWidth)]
            readonly property var titles: ["", "Name", "Size", "Date", "Kind", ctl.noteTitle, "Last opened",
                                           "Modified", "Where"]

            // The header scrolls sideways with the rows, inside its own clip.
            Item {
                objectName: "tableHeaderClip"
                clip: true
                Layout.fillWidth: true
                Layout.preferredHeight: 26
                Row {
                    id: header
                    objectName: "tableHeader"
                    height: 26
                    x: -table.contentX
                    Repeater {
                        model: 9
                        delegate: AbstractButton {
                            id: head
                            required property int index
                            objectName: "header" + index
                            width: table.columnWidthProvider(index)
                            height: 26
                            // As a table's headers on the desktop: sorted with the pointer, passed
                            // over by Tab on the way to the rows.
                            focusPolicy: Qt.NoFocus
                            onClicked: ctl.headerClicked(index)
                            background: Rectangle {
                                color: head.hovered ? Theme.track : "transparent"
                                Rectangle {
                                    anchors.right: parent.right
                                    width: 1
                                    height: parent.height - 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: Theme.separator
                                }
                            }
                            contentItem: RowLayout {
                                spacing: 4
                                Label {
                                    text: tablePane.titles[head.index]
                                    textFormat: Text.PlainText
                                    font: ctl.sortColumn === head.index ? Theme.medium : Theme.callout
                                    color: Theme.secondaryText
                                    elide: Text.ElideRight
                                    Layout.leftMargin: 8
                                    Layout.fillWidth: true
                                }
                                Label {
                                    visible: ctl.sortColumn === head.index
                                    text: ctl.sortAscending ? "▲" : "▼"
                                    font: Theme.caption2
                                    color: Theme.secondaryText
                                    Layout.rightMargin: 6
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                color: Theme.separator
                Layout.fillWidth: true
                Layout.preferredHeight: 1
            }

            TableView {
                id: table
                objectName: "tableView"
                clip: true
                focus: parent.visible
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                model: ctl.tableModel
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}
                // Shown whenever the columns are wider than the list, not only while it moves.
                ScrollBar.horizontal: ScrollBar {
                    objectName: "tableScrollBar"
                    visible: table.contentWidth > table.width + 0.5
                    policy: ScrollBar.AlwaysOn
                }
                Layout.fillWidth: true
                Layout.fillHeight: true
                columnWidthProvider: (column) => tablePane.columnWidths[column]
                rowHeightProvider: () => 40
                onWidthChanged: forceLayout()
                Connections {
                    target: tablePane
                    function onColumnWidthsChanged() { table.forceLayout() }
                }

                // Left and Right scroll the columns of a list wider than its view.
                function scrollSideways(step) {
                    contentX = Math.max(0, Math.min(contentX + step, contentWidth - width))
                }

                Keys.onPressed: (event) => {
                    const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                    if (ctrl && event.key === Qt.Key_Space) {
                        // Ticks or unticks the row the keys are on, the others kept.
                        const row = Math.max(0, Math.min(keyRow, rows - 1))
                        ctl.tableClick(row, Qt.ControlModifier)
                        keyRow = row
                    } else if (event.key === Qt.Key_Space) {
                        ctl.quickLook()
                    } else if (ctrl && (event.key === Qt.Key_Down || (event.key === Qt.Key_Up && !root.canOpenFolder))) {
                        // The row the keys are on moves alone, the selection kept.
                        keyRow = Math.max(0, Math.min(keyRow + (event.key === Qt.Key_Up ? -1 : 1), rows - 1))
                        positionViewAtRow(keyRow, TableView.Contain)
                    } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) {
                        if (contentWidth <= width) return
                        scrollSideways(event.key === Qt.Key_Left ? -80 : 80)
                    } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                        if (ctrl && event.key === Qt.Key_Up) return  // the enclosing folder
                        ctl.tableMove(event.key, (event.modifiers & Qt.ShiftModifier) !== 0)
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        ctl.openSelection()
                    } else if (ctrl && event.key === Qt.Key_A) {
                        ctl.selectAll()
                    } else {
                        return
                    }
                    // The keys are in use here: the list shows where they act, also in the
                    // folder that Return opened.
                    tabbedIn = true
                    event.accepted = true
                }
                // A folder opened from the list hides it while the folder loads, which takes the
                // focus away; the keys come back to the list once it shows again.
                property bool refocus: false
                onVisibleChanged: {
                    if (!visible) {
                        refocus = refocus || activeFocus
                    } else if (refocus) {
                        refocus = false
                        const keyed = tabbedIn
                        forceActiveFocus()
                        tabbedIn = keyed
                    }
                }
                Connections {
                    target: ctl
                    function onAnchorChanged() {
                        const row = ctl.tableAnchorRow()
                        table.keyRow = row
                        if (row >= 0 && table.rows > row) table.positionViewAtRow(row, TableView.Contain)
                    }
                }
                // The row the keys act on, the anchor's (the first before any): outlined while the
                // list has the focus from the keys or has a row to act on, so that it shows where
                // the focus is; not when the list only took the focus as the page opened.
                property int keyRow: -1
                property bool tabbedIn: false
                property Item focusBefore: null
                Connections {
                    target: table.Window.window
                    function onActiveFocusItemChanged() {
                        const now = table.Window.activeFocusItem
                        const before = table.focusBefore
                        if (now === table)
                            table.tabbedIn = before !== null && (before.nextItemInFocusChain(true) === table
                                                                 || before.nextItemInFocusChain(false) === table)
                        else if (before === table && !table.visible)
                            table.refocus = true
                        table.focusBefore = now
                    }
                }
                // The row whose item menu is open, marked while the menu shows.
                property int menuRow: -1
                Rectangle {
                    objectName: "tableMenuRow"
                    visible: table.menuRow >= 0 && table.menuRow < table.rows && menu.current !== null
                             && menu.current.opened
                    y: table.menuRow * 40
                    z: 9
                    width: Math.max(table.width, table.contentWidth)
                    height: 40
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                    border.width: 2
                    border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.6)
                }
                Rectangle {
                    objectName: "tableFocusRow"
                    visible: table.activeFocus && table.rows > 0 && (table.tabbedIn || ctl.anchor !== "")
                    y: Math.max(0, Math.min(table.keyRow, table.rows - 1)) * 40
                    z: 10
                    width: Math.max(table.width, table.contentWidth)
                    height: 40
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.accent
                }

                delegate: DelegateChooser {
                    DelegateChoice {
                        column: 0
                        delegate: TableCell {
                            ThumbView {
                                anchors.centerIn: parent
                                width: 28
                                height: 28
                                side: 28
                                path: parent.path
                                folder: parent.isFolder
                            }
                        }
                    }
                    DelegateChoice {
                        column: 1
                        delegate: TableCell {
                            id: nameCell
                            HoverHandler { id: nameHover }
                            PlainToolTip {
                                objectName: "nameTip"
                                visible: nameHover.hovered
                                delay: 800
                                text: nameCell.help.length > 0 ? nameCell.help : nameCell.path
                            }
                            ColumnLayout {
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                spacing: 1
                                RowLayout {
                                    spacing: 5
                                    Layout.fillWidth: true
                                    SymbolIcon {
                                        objectName: "nameSymbol"
                                        visible: nameCell.symbol.length > 0
                                        name: nameCell.symbol
                                        color: Theme.secondaryText
                                        Layout.preferredWidth: 12
                                        Layout.preferredHeight: 12
                                    }
                                    Label {
                                        objectName: "tableName"
                                        text: nameCell.name
                                        textFormat: Text.PlainText
                                        font: Theme.body
                                        color: Theme.text
                                        elide: Text.ElideRight
                                        // Beside a place it takes its own width, and gives way
                                        // to the place only down to 80.
                                        Layout.fillWidth: nameCell.place.length === 0
                                        Layout.preferredWidth: nameCell.place.length === 0 ? -1 : implicitWidth + 1
                                        Layout.minimumWidth: nameCell.place.length === 0 ? 0 : Math.min(implicitWidth + 1, 80)
                                    }
                                    // Where it is, when another item of the list has its name.
                                    Label {
                                        objectName: "tablePlace"
                                        visible: nameCell.place.length > 0
                                        text: nameCell.place
                                        textFormat: Text.PlainText
                                        font: Theme.caption
                                        color: Theme.secondaryText
                                        elide: Text.ElideMiddle
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: Math.min(implicitWidth, 50)
                                    }
                                }
                                Label {
                                    objectName: "tableDetail"
                                    visible: nameCell.detail.length > 0
                                    text: nameCell.detail
                                    textFormat: Text.PlainText
                                    font: Theme.caption
                                    color: Theme.secondaryText
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        column: 2
                        delegate: TableCell { text: sizeText; alignRight: true }
                    }
                    DelegateChoice {
                        column: 3
                        delegate: TableCell { text: dateText; secondary: true }
                    }
                    DelegateChoice {
                        column: 4
                        delegate: TableCell {
                            id: kindCell
                            RowLayout {
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                spacing: 4
                                SymbolIcon {
                                    objectName: "kindSymbol"
                                    name: kindCell.kindIcon
                                    color: Theme.kindColor(kindCell.kindColor)
                                    Layout.preferredWidth: 14
                                    Layout.preferredHeight: 14
                                }
                                Label {
                                    objectName: "kindText"
                                    text: kindCell.kind
                                    textFormat: Text.PlainText
                                    font: Theme.body
                                    color: Theme.kindColor(kindCell.kindColor)
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        column: 5
                        delegate: TableCell {
                            id: noteCell
                            IlvoNote {
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 8
                                badge: noteCell.badge
                                orange: noteCell.badgeOrange
                                remove: noteCell.ilvoRemove
                            }
                        }
                    }
                    DelegateChoice {
                        column: 6
                        delegate: TableCell { text: lastOpened; secondary: true }
                    }
                    DelegateChoice {
                        column: 7
                        delegate: TableCell { text: modifiedText; secondary: true }
                    }
                    DelegateChoice {
                        column: 8
                        delegate: TableCell { objectName: "tableWhere"; text: where; secondary: true; elideMiddle: true }
                    }
                }
            }
        }

        SelectionBar {
            objectName: "browserSelectionBar"
            visible: root.actionable && root.bar
            model: ctl.barModel
            Layout.fillWidth: true
        }
    }

    // One table cell: the row's background, its text, and the row's clicks.
    component TableCell: Rectangle {
        id: tableCell
        required property int row
        required property string path
        required property string name
        required property string detail
        required property string help
        required property string sizeText
        required property string dateText
        required property string kind
        required property string kindIcon
        required property string kindColor
        required property string symbol
        required property bool isFolder
        required property string badge
        required property bool badgeOrange
        required property bool ilvoRemove
        required property string lastOpened
        required property string modifiedText
        required property string where
        required property string place
        required property bool selected
        property string text
        property bool secondary: false
        property bool alignRight: false
        property bool elideMiddle: false

        implicitHeight: 40
        color: selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22)
                        : row % 2 ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.03) : "transparent"

        Label {
            visible: tableCell.text.length > 0
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            text: tableCell.text
            textFormat: Text.PlainText
            font: Theme.body
            color: tableCell.secondary ? Theme.secondaryText : Theme.text
            horizontalAlignment: tableCell.alignRight ? Text.AlignRight : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: tableCell.elideMiddle ? Text.ElideMiddle : Text.ElideRight
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                table.forceActiveFocus()
                if (mouse.button === Qt.RightButton) {
                    table.menuRow = tableCell.row
                    menu.show(ctl.menuFor(tableCell.row, true))
                    return
                }
                ctl.tableClick(tableCell.row, root.modifiersOf(mouse))
            }
            onDoubleClicked: (mouse) => {
                if (mouse.button === Qt.LeftButton) ctl.openTableRow(tableCell.row)
            }
        }
    }

    ItemMenu {
        id: menu
        objectName: "itemMenu"
    }
}

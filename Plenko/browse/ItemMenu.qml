import QtQuick
import QtQuick.Controls
import Plenko

// The context menu of one item, built from an ItemMenuModel each time it opens: its entries,
// dividers and the Archive Folder and Protect submenus. Choosing an entry runs the model's
// action for it.
Menu {
    id: root

    property ItemMenuModel menuModel: null

    // Shows the menu of `model` at the pointer; the menu keeps the model until the next one.
    function show(model) {
        clearMenu(root)
        if (menuModel) menuModel.destroy()
        menuModel = model
        if (!model) return
        fill(root, model.entries)
        popup()
    }

    function clearMenu(menu) {
        while (menu.count > 0) {
            const sub = menu.menuAt(0)
            if (sub) {
                clearMenu(sub)
                menu.takeMenu(0).destroy()
            } else {
                menu.takeItem(0).destroy()
            }
        }
    }

    function fill(menu, entries) {
        for (const e of entries) {
            if (e.divider) {
                menu.addItem(separatorComponent.createObject(null))
            } else if (e.submenu !== "") {
                const sub = submenuComponent.createObject(null, { title: e.label })
                fill(sub, e.submenu === "archive" ? menuModel.archiveEntries : menuModel.protectEntries)
                menu.addMenu(sub)
            } else {
                menu.addItem(itemComponent.createObject(null, { text: e.label, entryIndex: e.index,
                                                                enabled: e.enabled, destructive: e.destructive }))
            }
        }
    }

    Component {
        id: itemComponent
        MenuItem {
            property int entryIndex: -1
            property bool destructive: false
            objectName: "menu:" + text
            palette.windowText: destructive ? Theme.red : Theme.text
            onTriggered: root.menuModel.trigger(entryIndex)
        }
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: submenuComponent
        Menu {}
    }
}

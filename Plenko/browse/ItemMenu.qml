pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Plenko

// The context menu of one item, built from an ItemMenuModel each time it opens: its entries,
// dividers and the Archive Folder and Protect submenus. Choosing an entry runs the model's
// action for it.
//
// Every opening makes a new menu whose entries and submenus come from Instantiators inside it,
// so each piece is owned by the menu it sits in; a closed menu is destroyed whole, with the
// model it holds. Nothing is taken out of a menu on screen, and no entry outlives its menu.
Item {
    id: root

    // The menu on screen (or closing), null before the first.
    property Menu current: null

    // Shows the menu of `model` at the pointer; the menu keeps the model while it lives.
    function show(model) {
        if (current) current.dismiss()
        current = null
        if (!model) return
        current = menuComponent.createObject(root, { menuModel: model })
        current.popup()
    }

    // The model's entries as the delegates read them; "&" is doubled so that a name shows it
    // (a single one would mark a mnemonic).
    function rows(entries, model) {
        return entries.map(e => ({
            kind: e.divider ? "divider" : e.submenu !== "" ? "submenu" : "item",
            label: e.label,
            shown: e.label.replace(/&/g, "&&"),
            entryIndex: e.index,
            enabled: e.enabled,
            destructive: e.destructive,
            owner: model,
            children: e.submenu === "archive" ? rows(model.archiveEntries, model)
                    : e.submenu === "protect" ? rows(model.protectEntries, model) : []
        }))
    }

    Component {
        id: menuComponent
        FittedMenu {
            id: menu
            // A var, so that the menu's reference keeps the model alive.
            required property var menuModel
            onClosed: destroy()

            Instantiator {
                model: root.rows(menu.menuModel.entries, menu.menuModel)
                delegate: entryChooser
                onObjectAdded: (index, object) => {
                    if (object instanceof Menu) menu.insertMenu(index, object)
                    else menu.insertItem(index, object)
                }
            }
        }
    }

    // One line of a menu: an entry, a divider or a submenu with its own entries. The
    // delegates read the row they were made from; they are made once per menu.
    DelegateChooser {
        id: entryChooser
        role: "kind"
        DelegateChoice {
            roleValue: "divider"
            MenuSeparator {}
        }
        DelegateChoice {
            roleValue: "item"
            MenuItem {
                required property var modelData
                objectName: "menu:" + modelData.label
                text: modelData.shown
                enabled: modelData.enabled
                palette.text: modelData.destructive ? Theme.red : Theme.text
                onTriggered: modelData.owner.trigger(modelData.entryIndex)
            }
        }
        DelegateChoice {
            roleValue: "submenu"
            FittedMenu {
                id: submenu
                required property var modelData
                objectName: "menu:" + modelData.label
                title: modelData.shown
                Instantiator {
                    model: submenu.modelData.children
                    delegate: entryChooser
                    onObjectAdded: (index, object) => submenu.insertItem(index, object)
                }
            }
        }
    }
}

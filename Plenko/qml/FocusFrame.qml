import QtQuick
import Plenko

// The ring the desktop draws around the control that has the keyboard focus from the keys
// (Tab, Shift+Tab, a shortcut), not after a click. Placed inside a control of our own drawing,
// which the style's focus frame does not reach.
Rectangle {
    // The control whose focus it shows: the item it is placed in unless set.
    property Item control: parent

    anchors.fill: parent
    anchors.margins: -1
    z: 100
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    visible: control !== null && control.visualFocus === true
}

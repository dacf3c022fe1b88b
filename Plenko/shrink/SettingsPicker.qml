pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One labelled picker row of a settings form: the label, then a pop-up menu of the form
// model's rows for `picker` (maps of "text" and "enabled"; a disabled row cannot be chosen, and
// the arrow keys step over it) showing the stored choice; choosing a row stores it through the
// form. `form` is a
// MediaSettingsForm or DocSettingsForm: rows(), current(), choose() and `revision`, which
// grows on every change.
RowLayout {
    id: root

    property string title
    required property QtObject form
    required property string picker
    // Read through `revision`, so that they follow every change (a binding that only names
    // it in a statement of its own is not re-evaluated).
    readonly property var rows: form.revision >= 0 ? form.rows(picker) : []
    readonly property int current: form.revision >= 0 ? form.current(picker) : -1
    property alias box: combo

    spacing: 8

    Label {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.body
        color: enabled ? Theme.text : Theme.tertiaryText
        Layout.preferredWidth: 92
        elide: Text.ElideRight
    }
    ComboBox {
        id: combo
        objectName: "pickerBox"
        model: root.rows
        textRole: "text"
        currentIndex: root.current
        font: Theme.body
        Layout.fillWidth: true
        onActivated: index => {
            root.form.choose(root.picker, index)
            // The form refuses a disabled row: the box shows the stored choice again.
            currentIndex = Qt.binding(() => root.current)
        }
        // Up and Down on the closed box go to the next row that can be chosen.
        Keys.onPressed: event => {
            const step = event.key === Qt.Key_Down ? 1 : event.key === Qt.Key_Up ? -1 : 0
            if (step === 0 || combo.popup.visible) return
            event.accepted = true
            for (let i = root.current + step; i >= 0 && i < root.rows.length; i += step) {
                if (root.rows[i].enabled) {
                    root.form.choose(root.picker, i)
                    return
                }
            }
        }
        // A new list of rows resets the box to its first row: show the stored choice again.
        onModelChanged: currentIndex = Qt.binding(() => root.current)
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: ListView.view ? ListView.view.width : implicitWidth
            text: modelData.text
            enabled: modelData.enabled
            font: Theme.body
            highlighted: combo.highlightedIndex === index
        }
    }
}

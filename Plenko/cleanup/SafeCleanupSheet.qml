import QtQuick
import Plenko

// The safe clean-up sheet, until it is built: its title and "Not built yet".
SheetDialog {
    id: root

    signal dismissed()

    title: "Free up space safely"
    message: "Not built yet"
    acceptText: "Close"
    onAccepted: root.dismissed()
    onRejected: root.dismissed()
}

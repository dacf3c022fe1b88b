import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// A caption under a control of a settings form: small, secondary, wrapped to the form's width.
Label {
    textFormat: Text.PlainText
    font: Theme.caption
    color: Theme.secondaryText
    wrapMode: Text.Wrap
    Layout.fillWidth: true
}

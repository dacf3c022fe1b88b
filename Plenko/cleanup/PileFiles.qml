import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The files of one suggestion pile: what Ilvo would delete or keep, with a picker that shows
// only those, above the pile's file browser.
ColumnLayout {
    id: root

    required property AppState appState
    required property CleanupSelection host
    required property string verdict
    required property string pile
    readonly property PileFilesModel files: PileFilesModel {
        appState: root.appState
        host: root.host
        verdict: root.verdict
        pile: root.pile
        ilvo: AppServices.ilvo
    }

    spacing: 8

    RowLayout {
        objectName: "ilvoHeader"
        visible: root.files.headerShown
        spacing: 12
        Layout.fillWidth: true
        RowLayout {
            spacing: 5
            SymbolIcon {
                name: root.files.headerDeletes ? "pin.fill" : "person.wave.2"
                color: headerText.color
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            Label {
                id: headerText
                objectName: "ilvoHeaderText"
                text: root.files.headerText
                textFormat: Text.PlainText
                font: Theme.callout
                color: root.files.headerDeletes ? Theme.orange : Theme.secondaryText
            }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        SegmentedPicker {
            objectName: "ilvoFocus"
            options: root.files.focusOptions
            current: root.files.focus
            onChosen: (key) => root.files.focus = key
            Layout.maximumWidth: 340
            Layout.preferredWidth: Math.min(340, 110 * root.files.focusOptions.length)
        }
    }
    SuggestionFileList {
        appState: root.appState
        files: root.files
        pinIlvo: true
        Layout.fillWidth: true
        Layout.preferredHeight: root.files.listHeight
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// One section of the Clean Up page: its title with the total, its note, and its rows on one
// rounded background; each row opens into the file list of its kind of group.
ColumnLayout {
    id: root

    required property AppState appState
    required property CleanupPage page
    required property CleanupSection section

    visible: section.shown
    spacing: 10

    RowLayout {
        spacing: 8
        Label {
            objectName: "sectionTitle"
            text: root.section.title
            textFormat: Text.PlainText
            font: Qt.font({ family: Theme.title2.family, pointSize: Theme.title2.pointSize, weight: Font.DemiBold })
            color: Theme.text
        }
        Label {
            objectName: "sectionTotal"
            visible: text !== ""
            text: root.section.totalText
            textFormat: Text.PlainText
            font: Theme.title2
            color: Theme.secondaryText
        }
    }
    Label {
        objectName: "sectionNote"
        text: root.section.note
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Rectangle {
        objectName: "sectionRows"
        radius: 12
        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, Theme.dark ? 0.06 : 0.04)
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            Repeater {
                model: root.section.rows
                delegate: PileRow {
                    id: row
                    required property string kind
                    required property string verdict
                    required property string pileName
                    required property string group
                    required property string clusterId

                    objectName: "pileRow"
                    Layout.fillWidth: true
                    content: kind === "pile" ? pileFiles : kind === "tidy" ? tidyFiles
                             : kind === "similar" ? similarFiles : copiesList
                    trashEnabled: rowId !== "tidy.trash" || root.page.canEmptyTrash
                    onToggled: root.page.toggle(rowId)
                    onTrashClicked: root.page.trashRow(rowId)

                    Component {
                        id: pileFiles
                        PileFiles {
                            appState: root.appState
                            host: root.page.selection
                            verdict: row.verdict
                            pile: row.pileName
                        }
                    }
                    Component {
                        id: tidyFiles
                        TidyFiles {
                            appState: root.appState
                            host: root.page.selection
                            group: row.group
                        }
                    }
                    Component {
                        id: similarFiles
                        SimilarFiles {
                            appState: root.appState
                            host: root.page.selection
                            clusterId: row.clusterId
                        }
                    }
                    Component {
                        id: copiesList
                        CopiesList { copies: root.page.copies }
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The settings window's "Search & AI" tab: the meaning model's variants and parts, what photo
// analysis does, which file types are indexed, and the index itself (vector length, automatic
// indexing, status, counts and commands), with the two confirmations. Everything it shows and
// does is SearchAISettingsModel's; the view only lays it out.
ScrollView {
    id: root
    objectName: "searchAISettings"

    required property AppState appState
    readonly property SearchAISettingsModel model: SearchAISettingsModel {
        indexRevision: root.appState.indexRevision
        scanSettings: root.appState.scanSettings
        embed: AppServices.embed
        analyzer: AppServices.visual
        active: root.visible
    }

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: root.availableWidth - 40
        x: 20
        spacing: 18

        Item { Layout.preferredHeight: 2 }

        FormSection {
            objectName: "modelSection"
            title: "Search & AI"
            Layout.fillWidth: true

            Label {
                text: "Search by meaning finds files by what they're about, not just their names. Everything runs on this computer, and nothing leaves it."
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: root.model.variants
                EmbedVariantRow {
                    settings: root.model
                    Layout.fillWidth: true
                }
            }
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            FormSection {
                title: "Parts"
                Layout.fillWidth: true
                Switch {
                    objectName: "textPartSwitch"
                    text: "Text (required)"
                    checked: true
                    enabled: false
                    padding: 0
                }
                Switch {
                    objectName: "photosPartSwitch"
                    text: root.model.photosLabel
                    checked: root.model.photosOn
                    padding: 0
                    onToggled: {
                        root.model.setTower("vision", checked)
                        checked = Qt.binding(() => root.model.photosOn)
                    }
                }
                Switch {
                    objectName: "audioPartSwitch"
                    text: root.model.audioLabel
                    checked: root.model.audioOn
                    padding: 0
                    onToggled: {
                        root.model.setTower("audio", checked)
                        checked = Qt.binding(() => root.model.audioOn)
                    }
                }
            }
            FormCaption {
                text: "Text covers names and documents. Photos let “beach” find pictures of beaches. Audio finds recordings by what they sound like. Removing a part frees its space."
                Layout.leftMargin: 4
            }
        }

        PhotoUnderstandingSection {
            settings: root.model
            Layout.fillWidth: true
        }

        IndexScopeSection {
            settings: root.model
            Layout.fillWidth: true
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            FormSection {
                title: "Index"
                Layout.fillWidth: true
                LabeledRow {
                    title: "Dimensions"
                    SegmentedPicker {
                        objectName: "dimensionsPicker"
                        options: root.model.dims.map(d => ({ key: String(d), title: String(d) }))
                        current: String(root.model.selectedDim)
                        onChosen: key => root.model.chooseDim(Number(key))
                        Layout.preferredWidth: 260
                    }
                }
                Switch {
                    objectName: "autoIndexSwitch"
                    text: "Index after each scan"
                    checked: root.model.autoIndex
                    padding: 0
                    onToggled: root.model.autoIndex = checked
                }
                LabeledRow {
                    title: "Status"
                    ProgressBar {
                        objectName: "statusBar"
                        visible: root.model.statusKind === "downloading" || root.model.statusKind === "indexing"
                        from: 0
                        to: 1
                        value: root.model.statusProgress
                        Layout.preferredWidth: 140
                    }
                    Spinner {
                        visible: root.model.statusKind === "loading"
                        running: true
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    Label {
                        objectName: "indexStatus"
                        text: root.model.statusText
                        textFormat: Text.PlainText
                        font: Theme.body
                        color: root.model.statusKind === "failed" ? Theme.orange : Theme.secondaryText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignRight
                        Layout.maximumWidth: 360
                        PlainToolTip {
                            visible: statusHover.hovered && root.model.statusTip !== ""
                            text: root.model.statusTip
                        }
                        HoverHandler { id: statusHover }
                    }
                }
                FormCaption {
                    objectName: "statsLine"
                    visible: text !== ""
                    text: root.model.statsLine
                }
                FormCaption {
                    objectName: "pendingLine"
                    visible: text !== ""
                    text: root.model.pendingLine
                }
                RowLayout {
                    spacing: 8
                    Button {
                        objectName: "indexRemainingButton"
                        text: "Index Remaining"
                        highlighted: true
                        enabled: root.model.indexEnabled
                        onClicked: root.model.indexRemaining()
                    }
                    Button {
                        objectName: "reindexButton"
                        text: "Re-index All…"
                        enabled: root.model.indexEnabled
                        onClicked: root.model.askReindex()
                    }
                    Button {
                        objectName: "stopIndexButton"
                        text: "Stop"
                        enabled: root.model.stopEnabled
                        onClicked: root.model.stop()
                    }
                }
            }
            FormCaption {
                text: "Smaller dimensions use less disk and memory, with slightly lower accuracy. Changing the size rebuilds the index."
                Layout.leftMargin: 4
            }
        }

        Item { Layout.preferredHeight: 8 }
    }

    SheetDialog {
        objectName: "resizeConfirm"
        shown: root.model.resizeShown
        title: "Changing size rebuilds the search index"
        message: root.model.resizeMessage
        acceptText: "Rebuild Index"
        rejectText: "Cancel"
        onAccepted: root.model.rebuildIndex()
        onRejected: root.model.cancelResize()
    }

    SheetDialog {
        objectName: "reindexConfirm"
        shown: root.model.reindexShown
        title: "Re-index every file?"
        message: "The search index is cleared and built again from scratch. Use Index Remaining to only add files that aren't indexed yet."
        acceptText: "Re-index All"
        rejectText: "Cancel"
        onAccepted: root.model.reindexAll()
        onRejected: root.model.cancelReindex()
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The Downloads pane: that nothing leaves the computer and that everything works without
// downloads, then one row per optional component, the bottom bar that starts a run or says why
// there is nothing to do, and the run's log. Shown in the settings window's Downloads tab and in
// the first-run guide; both show the application's one installer. Everything it shows and does is
// ExtrasPanelModel's; the pane only lays it out and keeps whether the log is open.
ColumnLayout {
    id: root
    objectName: "extrasPanel"

    required property AppState appState
    property bool showLog: false
    readonly property ExtrasPanelModel panel: ExtrasPanelModel {
        objectName: "extrasPanelModel"
        scanSettings: root.appState.scanSettings
        notices: root.appState.notices
        permissions: root.appState.permissions
        extras: AppServices.extras
        ilvo: AppServices.ilvo
        embed: AppServices.embed
    }

    spacing: 14
    onVisibleChanged: if (visible) panel.refresh()
    // The log opens below the bar, often below the fold of the view that holds the pane: the
    // view is scrolled to show it.
    // It is done once the box has its place: the pane has grown to hold it and laid it out.
    property bool revealing: false
    onShowLogChanged: {
        revealing = showLog
        if (showLog) Qt.callLater(revealLog)
    }
    onImplicitHeightChanged: if (revealing) Qt.callLater(revealLog)

    function revealLog() {
        let view = root.parent
        while (view && !(view instanceof Flickable)) view = view.parent
        // Below the notes and the rows, never at the top: at 0 it has not been laid out yet.
        if (!view || !logBox.visible || logBox.y <= 0) return
        const bottom = logBox.mapToItem(view.contentItem, 0, logBox.height).y
        const wanted = Math.min(bottom + 8 - view.height, view.contentHeight - view.height)
        if (wanted > view.contentY) view.contentY = wanted
        revealing = false
    }

    Rectangle {
        objectName: "privacyNote"
        radius: 10
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
        implicitHeight: privacy.implicitHeight + 24
        Layout.fillWidth: true

        PaneNote {
            id: privacy
            anchors.fill: parent
            anchors.margins: 12
            icon: "lock.shield.fill"
            tint: Theme.accent
            title: "Private and offline"
            text: "Plenko works fully offline. Your files, file names, photos and results never leave this computer. No account, no analytics, no uploads. It goes online only to fetch the optional downloads below after you press Download, and when you choose Check for Updates."
        }
    }

    PaneNote {
        objectName: "noDownloadNote"
        icon: "checkmark.circle"
        tint: Theme.green
        title: "Works without any downloads"
        text: "Scanning, maps, duplicates, cleanup suggestions, Memories, photo reading with photo analysis, and JPEG/HEIC/AVIF compression all work out of the box. The downloads below add more. Nothing breaks if you skip them."
        Layout.fillWidth: true
    }

    Repeater {
        model: root.panel

        ExtrasRow {
            panel: root.panel
            Layout.fillWidth: true
        }
    }

    RowLayout {
        objectName: "extrasBar"
        spacing: 10
        Layout.fillWidth: true

        ProgressRing {
            visible: root.panel.bar === "running"
            indeterminate: true
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Label {
            objectName: "runningText"
            visible: root.panel.bar === "running"
            text: "Downloading. You can carry on; it keeps going in the background."
            textFormat: Text.PlainText
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Button {
            objectName: "downloadSelected"
            visible: root.panel.bar === "download"
            text: "Download Selected"
            highlighted: true
            onClicked: root.panel.start()
        }
        Label {
            objectName: "consentText"
            visible: root.panel.bar === "download"
            text: root.panel.consentText
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        SymbolIcon {
            visible: root.panel.bar === "idle"
            name: "checkmark"
            color: Theme.secondaryText
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Label {
            objectName: "idleText"
            visible: root.panel.bar === "idle"
            text: root.panel.idleText
            textFormat: Text.PlainText
            color: Theme.secondaryText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        Button {
            objectName: "logButton"
            visible: root.panel.log.length > 0
            text: root.showLog ? "Hide Log" : "Show Log"
            font: Theme.caption
            padding: 4
            horizontalPadding: 10
            onClicked: root.showLog = !root.showLog
        }
    }

    ScrollView {
        id: logBox
        objectName: "logBox"
        visible: root.showLog
        onYChanged: if (root.revealing) Qt.callLater(root.revealLog)
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        Layout.fillWidth: true
        Layout.preferredHeight: 120
        background: Rectangle {
            radius: 6
            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
        }

        TextArea {
            objectName: "logText"
            text: root.panel.log
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: "monospace"
            font.pointSize: Theme.caption.pointSize
            color: Theme.text
            background: null
            // The newest output stays in view while the box is open.
            onTextChanged: if (logBox.visible) Qt.callLater(logBox.scrollToEnd)
        }

        function scrollToEnd() {
            const flick = contentItem
            flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        }
    }

    // A symbol beside a headline and its wrapped explanation.
    component PaneNote: RowLayout {
        id: note
        property string icon
        property color tint
        property string title
        property string text
        spacing: 10

        SymbolIcon {
            name: note.icon
            color: note.tint
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Label {
                objectName: "noteTitle"
                text: note.title
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "noteText"
                text: note.text
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}

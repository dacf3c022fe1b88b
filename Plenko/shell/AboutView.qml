pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The About window: the application's icon, name, version, tagline, the legal documents, the
// web site and the rights notice. Its size is its content's, so it cannot be resized.
Window {
    id: root

    required property AboutModel about

    title: "About Plenko"
    color: Theme.window
    flags: Qt.Dialog
    width: 420
    // Fixed to the content's size once, before the window is shown.
    Component.onCompleted: {
        const h = Math.ceil(column.implicitHeight + 56)
        height = h
        minimumWidth = width
        maximumWidth = width
        minimumHeight = h
        maximumHeight = h
    }

    // Closes as the settings window does: Ctrl+W or Escape.
    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        onActivated: root.close()
    }
    // Ctrl+Q quits from here as from the main window.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    component LinkButton: AbstractButton {
        id: link
        hoverEnabled: true
        font: Theme.body
        contentItem: Label {
            text: link.text
            textFormat: Text.PlainText
            font.family: link.font.family
            font.pointSize: link.font.pointSize
            font.underline: link.hovered && link.enabled
            color: link.enabled ? Theme.accent : Theme.tertiaryText
        }
        background: Item {}
        HoverHandler { cursorShape: link.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 28
        spacing: 10

        Image {
            objectName: "aboutIcon"
            source: "qrc:/Plenko/icons/plenko.svg"
            sourceSize: Qt.size(192, 192)
            Layout.preferredWidth: 96
            Layout.preferredHeight: 96
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "aboutName"
            text: "Plenko"
            textFormat: Text.PlainText
            font.family: Theme.title3.family
            font.pointSize: Theme.basePoint + 9
            font.weight: Font.DemiBold
            color: Theme.text
            Layout.alignment: Qt.AlignHCenter
        }
        TextEdit {
            objectName: "aboutVersion"
            text: root.about.versionLine
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            font: Theme.body
            color: Theme.secondaryText
            selectionColor: Theme.accent
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "aboutTagline"
            text: "See what fills your computer, and free space safely. Everything runs on this computer."
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.text
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 4
        }
        Rectangle {
            implicitHeight: 1
            color: Theme.separator
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
        }
        RowLayout {
            spacing: 14
            Layout.alignment: Qt.AlignHCenter
            LinkButton {
                objectName: "acknowledgements"
                text: "Acknowledgements"
                onClicked: root.about.openNotices()
            }
            LinkButton {
                objectName: "licenseAgreement"
                text: "License Agreement"
                onClicked: root.about.openDocument("EULA")
            }
            LinkButton {
                objectName: "privacy"
                text: "Privacy"
                onClicked: root.about.openDocument("PRIVACY")
            }
        }
        LinkButton {
            objectName: "website"
            text: root.about.websiteLabel
            font: Theme.callout
            enabled: root.about.hasWebsite
            onClicked: root.about.openWebsite()
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "copyright"
            text: root.about.copyright
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 6
        }
    }
}

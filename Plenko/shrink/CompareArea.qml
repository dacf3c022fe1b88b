import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The compare sheet's picture area on its dark ground: the failure panel of a preview, or the
// two sides (pictures or players, with the play bar under videos) with the split handle, the
// pointer surface, the badges, the mini map and the hint; the progress panel over everything
// while a preview is encoded. Its size is the model's viewBox.
Rectangle {
    id: root

    required property CompareModel model

    color: Qt.rgba(0, 0, 0, 0.85)
    clip: true

    Item {
        id: failurePanel
        objectName: "failurePanel"
        anchors.fill: parent
        visible: root.model.failure !== ""
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 60, 460)
            spacing: 8
            SymbolIcon {
                name: "exclamationmark.triangle"
                color: Qt.rgba(1, 1, 1, 0.7)
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "failureTitle"
                text: "Couldn't make a preview"
                textFormat: Text.PlainText
                font: Theme.title3
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                objectName: "failureMessage"
                text: root.model.failure
                textFormat: Text.PlainText
                font: Theme.body
                color: Qt.rgba(1, 1, 1, 0.75)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
        }
    }

    ColumnLayout {
        objectName: "pictureColumn"
        anchors.fill: parent
        spacing: 0
        visible: root.model.columnShown

        Item {
            id: pictures
            Layout.fillWidth: true
            Layout.fillHeight: true
            onWidthChanged: root.model.setArea(width, height)
            onHeightChanged: root.model.setArea(width, height)
            Component.onCompleted: root.model.setArea(width, height)

            Loader {
                anchors.fill: parent
                active: root.model.isVideo && root.model.columnShown
                sourceComponent: PlayerLayers { model: root.model }
            }
            ImagePanes {
                objectName: "imagePanes"
                anchors.fill: parent
                visible: root.model.panesShown
                model: root.model
            }
            SplitHandle {
                objectName: "splitHandle"
                visible: root.model.mode === 0
                height: parent.height
                x: parent.width * root.model.split - width / 2
            }
            ZoomPanSurface {
                objectName: "zoomSurface"
                anchors.fill: parent
                zoomed: !root.model.atFit
                onZoomRequested: (factor, point) => root.model.zoomAt(factor, point)
                onPanRequested: (dx, dy) => root.model.panBy(dx, dy)
                onDragged: (start, point, dx, dy) => root.model.dragBy(start, point, dx, dy)
                onClicked: (point, count) => root.model.clickAt(point, count)
            }

            Badge {
                objectName: "firstBadge"
                text: root.model.firstBadge
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 10
            }
            Badge {
                objectName: "secondBadge"
                visible: text !== ""
                text: root.model.secondBadge
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
            }
            MiniMap {
                objectName: "miniMap"
                visible: root.model.miniMapShown
                model: root.model
                anchors.left: parent.left
                anchors.bottom: parent.bottom
            }
            Rectangle {
                objectName: "hint"
                visible: hintText.text !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                implicitWidth: hintText.implicitWidth + 20
                implicitHeight: hintText.implicitHeight + 10
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.45)
                Label {
                    id: hintText
                    objectName: "hintText"
                    anchors.centerIn: parent
                    text: root.model.hint
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Qt.rgba(1, 1, 1, 0.75)
                }
            }
        }

        Loader {
            active: root.model.isVideo
            visible: active
            Layout.fillWidth: true
            sourceComponent: VideoControls { pair: root.model.pair }
        }
    }

    Rectangle {
        objectName: "progressPanel"
        visible: root.model.working
        anchors.centerIn: parent
        implicitWidth: progressRow.implicitWidth + 40
        implicitHeight: progressRow.implicitHeight + 40
        radius: 12
        color: Qt.rgba(0.16, 0.16, 0.17, 0.82)
        border.color: Qt.rgba(1, 1, 1, 0.12)
        RowLayout {
            id: progressRow
            anchors.centerIn: parent
            spacing: 10
            Spinner {
                running: root.model.working
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            Label {
                objectName: "progressText"
                text: root.model.workingText
                textFormat: Text.PlainText
                font: Theme.body
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }
    }

    component Badge: Rectangle {
        id: badge
        property alias text: badgeText.text
        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: badgeText.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.55)
        Label {
            id: badgeText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font.family: Theme.caption.family
            font.pointSize: Theme.caption.pointSize
            font.weight: Font.DemiBold
            color: "white"
        }
    }
}

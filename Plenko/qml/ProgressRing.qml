import QtQuick

// A small circular progress indicator: a ring filled to `value` (0 to 1), or, while
// `indeterminate`, a turning arc.
Item {
    id: root

    property real value: 0
    property bool indeterminate: false
    property color color: Theme.accent
    property real lineWidth: Math.max(2, width / 7)

    implicitWidth: 16
    implicitHeight: 16

    Canvas {
        id: canvas
        anchors.fill: parent
        antialiasing: true
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = Math.min(width, height) / 2 - root.lineWidth / 2
            const cx = width / 2
            const cy = height / 2
            ctx.lineWidth = root.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = Theme.track
            ctx.beginPath()
            ctx.arc(cx, cy, r, 0, 2 * Math.PI)
            ctx.stroke()
            const fraction = root.indeterminate ? 0.28 : Math.max(0, Math.min(1, root.value))
            if (fraction <= 0)
                return
            ctx.strokeStyle = root.color
            ctx.beginPath()
            ctx.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + fraction * 2 * Math.PI)
            ctx.stroke()
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.indeterminate && root.visible
        }
    }

    onValueChanged: canvas.requestPaint()
    onIndeterminateChanged: {
        canvas.rotation = 0
        canvas.requestPaint()
    }
    onColorChanged: canvas.requestPaint()
}

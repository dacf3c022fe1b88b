import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

// The one control for a quality: a slider from 0.01 to 1 and a number field from 1 to 100 on
// the same value. It keeps no copy: every change is reported by `edited` for the owner to
// store, and both parts follow `value` when the owner changes it. QualityScale does the
// clamping and rounding.
RowLayout {
    id: root

    property string title
    property real value
    signal edited(real value)

    spacing: 8

    Label {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.body
        color: enabled ? Theme.text : Theme.tertiaryText
        // A long title ("Quality (other photos)") takes a second line.
        wrapMode: Text.Wrap
        maximumLineCount: 2
        Layout.preferredWidth: 92
    }
    Slider {
        objectName: "qualitySlider"
        from: 0.01
        to: 1
        stepSize: 0.01
        snapMode: Slider.SnapAlways
        value: root.value
        Layout.fillWidth: true
        onMoved: if (Math.abs(value - root.value) > 1e-9) root.edited(value)
    }
    TextField {
        id: number
        objectName: "qualityNumber"
        text: QualityScale.percentText(root.value)
        horizontalAlignment: TextInput.AlignRight
        font: Theme.body
        // A whole number of any size, which a press of Return clamps to 1..100 ("1000" is 100).
        validator: RegularExpressionValidator { regularExpression: /-?[0-9]{0,9}/ }
        Layout.preferredWidth: 42
        ToolTip.visible: hovered
        ToolTip.text: "Type any value from 1 to 100"
        onEditingFinished: {
            const n = Number.fromLocaleString(Qt.locale(), text)
            const next = isNaN(n) ? undefined : QualityScale.write(Math.round(n), root.value)
            if (next !== undefined) root.edited(next)
            // Shows the stored number again (clamped, or unchanged).
            text = Qt.binding(() => QualityScale.percentText(root.value))
        }
    }
}

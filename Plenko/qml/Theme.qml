pragma Singleton
import QtQuick

// The application's colours and type sizes, for a light and a dark palette. Views take every
// colour and font from here.
QtObject {
    id: theme

    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool dark: palette.window.hslLightness < 0.5

    readonly property color window: palette.window
    readonly property color base: palette.base
    readonly property color text: palette.windowText
    readonly property color secondaryText: Qt.rgba(text.r, text.g, text.b, 0.64)
    readonly property color tertiaryText: Qt.rgba(text.r, text.g, text.b, 0.45)
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.11)
    readonly property color accent: dark ? "#3d8bfd" : "#1d6fdc"
    readonly property color green: dark ? "#39c761" : "#1f8a3b"
    readonly property color red: dark ? "#ff5f57" : "#d1242f"
    readonly property color orange: dark ? "#ffa53d" : "#c75a00"
    readonly property color popover: dark ? Qt.lighter(window, 1.25) : Qt.lighter(window, 1.06)
    readonly property color popoverBorder: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.16)
    readonly property color shadow: Qt.rgba(0, 0, 0, dark ? 0.45 : 0.14)
    readonly property color track: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.10)

    // Type sizes around the desktop's own font.
    readonly property real basePoint: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property font body: Qt.font({ family: Qt.application.font.family, pointSize: basePoint })
    readonly property font headline: Qt.font({ family: Qt.application.font.family, pointSize: basePoint + 1,
                                              weight: Font.DemiBold })
    readonly property font callout: Qt.font({ family: Qt.application.font.family, pointSize: basePoint - 0.5 })
    readonly property font caption: Qt.font({ family: Qt.application.font.family, pointSize: basePoint - 1.5 })
    readonly property font caption2: Qt.font({ family: Qt.application.font.family, pointSize: basePoint - 2 })
    readonly property font title3: Qt.font({ family: Qt.application.font.family, pointSize: basePoint + 4 })
    readonly property font title2: Qt.font({ family: Qt.application.font.family, pointSize: basePoint + 6 })
    readonly property font title: Qt.font({ family: Qt.application.font.family, pointSize: basePoint + 8,
                                           weight: Font.Bold })
    readonly property font largeTitle: Qt.font({ family: Qt.application.font.family, pointSize: basePoint + 12,
                                                weight: Font.Bold })
    readonly property font medium: Qt.font({ family: Qt.application.font.family, pointSize: basePoint,
                                            weight: Font.Medium })

    // A kind's colour by the name KindStyle gives it, dark enough (light enough in the dark
    // palette) to be read as text.
    function kindColor(name) {
        switch (name) {
        case "pink": return dark ? "#ff6f96" : "#c92a5a"
        case "purple": return dark ? "#c77dff" : "#8a3fc0"
        case "orange": return orange
        case "blue": return accent
        case "brown": return dark ? "#c29c72" : "#85633f"
        case "red": return red
        case "teal": return dark ? "#4fc3d1" : "#1f7f8c"
        case "green": return green
        case "indigo": return dark ? "#8a88ff" : "#4b48c2"
        case "mint": return dark ? "#4fd8cc" : "#11877f"
        case "gray": return secondaryText
        case "yellow": return dark ? "#f2cc40" : "#8f6c00"
        case "cyan": return dark ? "#5ec8f2" : "#1677a8"
        default: return secondaryText
        }
    }

    // A job's state colour: running in the accent colour, done green, failed red, stopped orange.
    function stateColor(stateName) {
        switch (stateName) {
        case "done": return green
        case "failed": return red
        case "cancelled": return orange
        default: return accent
        }
    }
}

import QtQuick
import Plenko

// The frames of an animated picture under a resting pointer, each for its own delay, decoded
// at `px`; filled (cropped) or fitted by `fill`. Draws nothing for a still picture.
HoverFrameView {
    objectName: "hoverFrames"
}

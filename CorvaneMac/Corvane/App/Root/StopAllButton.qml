// The toolbar's Stop all: a red button with title and icon that stops every coordinator and
// worker task. It is never disabled; every press is one stop.
import QtQuick
import Corvane.Design

MacButton {
    id: stopAll

    readonly property string toolTip: "Stop all coordinator and worker tasks (Ctrl+Period, from the Run menu)"

    kind: "danger"
    size: "small"
    text: "Stop"
    systemImage: "stop.circle.fill"
    font.weight: Font.DemiBold
    Accessible.name: "Stop all"

    MacToolTip {
        text: stopAll.toolTip
        visible: stopAll.hovered
        delay: 600
    }
}

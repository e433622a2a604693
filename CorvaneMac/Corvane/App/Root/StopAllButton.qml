// The toolbar's Stop all: a red button with title and icon that stops every coordinator and
// worker task. It is never disabled; every press is one stop.
import QtQuick
import QtQuick.Controls
import Corvane.Design

MacButton {
    kind: "danger"
    size: "small"
    text: "Stop"
    systemImage: "stop.circle.fill"
    font.weight: Font.DemiBold
    Accessible.name: "Stop all"
    ToolTip.text: "Stop all coordinator and worker tasks (Ctrl+Period, from the Run menu)"
    ToolTip.visible: hovered
    ToolTip.delay: 600
}

// A capsule track with a fill from the left of `fraction` (clamped; not a number fills it).
import QtQuick
import Corvane.Design

Item {
    id: bar

    property real fraction: 0
    property color tint: MacTheme.accent

    implicitHeight: 4
    Accessible.ignored: true

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: MacTheme.raised
    }
    Rectangle {
        objectName: "fill"
        height: parent.height
        width: MacShapes.progressFill(bar.fraction) * bar.width
        radius: height / 2
        color: bar.tint
    }
}

pragma ComponentBehavior: Bound
// The receipt paper's tear edge: 8-point holes in the surface colour, one per 12 points.
import QtQuick
import Corvane.Design

Item {
    id: row

    property color surface: MacTheme.canvas
    readonly property int holes: MacShapes.perforationHoles(width)

    implicitHeight: 8
    Accessible.ignored: true

    Repeater {
        model: row.holes
        delegate: Rectangle {
            required property int index
            width: 8
            height: 8
            radius: 4
            x: (index + 0.5) * row.width / row.holes - 4
            color: row.surface
        }
    }
}

pragma ComponentBehavior: Bound
// A 1-point rule in the paper's rule colour: dashes of 4 with gaps of 3, or solid.
import QtQuick
import Corvane.Design

Item {
    id: rule

    property bool dashed: true

    implicitHeight: 1

    Repeater {
        model: MacShapes.ruleDashes(rule.width, rule.dashed)
        delegate: Rectangle {
            required property var modelData
            x: modelData.start
            width: modelData.end - modelData.start
            height: 1
            color: MacTheme.paperRule
        }
    }
}

pragma ComponentBehavior: Bound
// The brand mark: a blue tile with three white bars and a green dot; the same in both appearances.
import QtQuick
import Corvane.Design

Item {
    id: mark

    property real size: 32
    readonly property var measures: MacShapes.brandMark(size)
    readonly property real rowWidth: 3 * measures.barWidth + 2 * measures.barSpacing
    readonly property real rowHeight: measures.barHeights[2]

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        objectName: "brand.tile"
        width: mark.size
        height: mark.size
        radius: mark.measures.tileRadius
        color: MacTheme.fixed("#2e72e8")
    }
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            objectName: "brand.bar." + index
            width: mark.measures.barWidth
            height: mark.measures.barHeights[index]
            radius: mark.measures.barRadius
            x: (mark.size - mark.rowWidth) / 2 + mark.measures.rowOffsetX + index * (width + mark.measures.barSpacing)
            y: (mark.size - mark.rowHeight) / 2 + mark.measures.rowOffsetY + mark.rowHeight - height
            color: "#ffffff"
        }
    }
    Rectangle {
        objectName: "brand.dot"
        width: mark.measures.dotDiameter
        height: width
        radius: width / 2
        x: (mark.size - width) / 2 + mark.measures.dotOffsetX
        y: (mark.size - height) / 2 + mark.measures.dotOffsetY
        color: MacTheme.fixed("#34c983")
    }
}

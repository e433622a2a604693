pragma ComponentBehavior: Bound
// A small spinner: eight dots fading around a circle, turning while it is shown.
import QtQuick
import Corvane.Design

Item {
    id: spinner

    property color color: MacTheme.inkMuted

    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Animation
    Accessible.name: "Waiting for the reply"

    Item {
        id: wheel
        anchors.fill: parent

        Repeater {
            model: 8
            delegate: Rectangle {
                required property int index
                width: 3
                height: 3
                radius: 1.5
                color: spinner.color
                opacity: 0.2 + 0.8 * index / 7
                x: wheel.width / 2 - 1.5 + Math.cos(index * Math.PI / 4) * (wheel.width / 2 - 2)
                y: wheel.height / 2 - 1.5 + Math.sin(index * Math.PI / 4) * (wheel.height / 2 - 2)
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}

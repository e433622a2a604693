// A small sliding switch, optionally preceded by its label. A click flips `checked`; the knob
// slides in 0.12 seconds. The track is ringed while the switch has keyboard focus.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: control

    property bool showLabel: true
    readonly property string stateText: checked ? "On" : "Off"

    checkable: true
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    padding: 0

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.description: stateText
    Accessible.checkable: true
    Accessible.checked: checked

    contentItem: Row {
        spacing: 10
        Text {
            objectName: "label"
            visible: control.showLabel
            text: control.text
            textFormat: Text.PlainText
            font: CVFont.sans(11.5, Font.Normal)
            color: MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Rectangle {
            objectName: "track"
            width: 36
            height: 20
            radius: 10
            anchors.verticalCenter: parent.verticalCenter
            color: control.checked ? MacTheme.accent : MacTheme.raised
            border.width: 1
            border.color: control.checked ? MacTheme.accent : MacTheme.ruleStrong
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }

            Rectangle {
                objectName: "knob"
                width: 14
                height: 14
                radius: 7
                y: 3
                x: control.checked ? 36 - 14 - 3 : 3
                color: control.checked ? "#ffffff" : MacTheme.inkMuted
                Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
                Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
            }

            MacFocusMark {
                shown: control.visualFocus
                cornerRadius: parent.radius
            }
        }
    }
}

// An on/off pill; each click flips `isOn` once. The green variant draws the on state in the plan
// colours. Ringed while it has keyboard focus.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: control

    property string title: ""
    property string systemImage: ""
    property bool green: false
    property bool isOn: false

    readonly property string stateText: isOn ? "On" : "Off"
    readonly property color foreground: !isOn ? MacTheme.inkSoft : green ? MacTheme.planInk : MacTheme.ink

    implicitHeight: 28
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0

    onClicked: isOn = !isOn

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: stateText
    Accessible.checkable: true
    Accessible.checked: isOn
    Accessible.selected: isOn

    contentItem: Row {
        spacing: 6
        SymbolIcon {
            visible: control.systemImage !== ""
            name: control.systemImage
            color: control.foreground
            size: 10.5
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "title"
            text: control.title
            textFormat: Text.PlainText
            font: CVFont.sans(12, Font.Medium)
            color: control.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        objectName: "fill"
        radius: height / 2
        color: !control.isOn ? MacTheme.panel : control.green ? MacTheme.planSoft : MacTheme.accentSoft
        border.width: 1
        border.color: !control.isOn ? MacTheme.rule : control.green ? MacTheme.plan : MacTheme.accent

        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}

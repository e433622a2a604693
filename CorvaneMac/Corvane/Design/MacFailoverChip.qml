// Marks a reply whose request failed over to another candidate. With an action the whole chip is
// a button that runs it; without one it keeps its identifier and label and ignores clicks.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: chip

    /// The chip's action, run on a click; none makes the chip static. (Buttons already have a
    /// property named `action`, for Action objects.)
    property var trigger: null

    readonly property bool interactive: typeof trigger === "function"

    objectName: "chat.failover.chip"
    enabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    implicitWidth: 10 + 5 + Math.ceil(label.implicitWidth) + leftPadding + rightPadding
    implicitHeight: 22
    height: 22
    leftPadding: 9
    rightPadding: 9
    topPadding: 0
    bottomPadding: 0

    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: text

    function run(action) {
        if (typeof action === "function")
            action()
    }

    onClicked: run(chip.trigger)

    SymbolIcon {
        name: "arrow.triangle.swap"
        color: MacTheme.freeInk
        size: 10
        x: chip.leftPadding
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: label
        objectName: "text"
        x: chip.leftPadding + 15
        width: Math.max(0, chip.width - x - chip.rightPadding)
        text: chip.text
        textFormat: Text.PlainText
        font: CVFont.sans(11, Font.Medium)
        color: MacTheme.freeInk
        maximumLineCount: 1
        elide: Text.ElideRight
        anchors.verticalCenter: parent.verticalCenter
    }

    background: Rectangle {
        radius: height / 2
        color: MacTheme.freeSoft
        opacity: chip.pressed ? 0.75 : 1

        MacFocusMark {
            shown: chip.visualFocus
            cornerRadius: parent.radius
        }
    }
}

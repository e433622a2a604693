// A filter pill: title, optional symbol and count; inverted when selected. The screen owns the
// selection and changes it on `clicked`. Ringed while it has keyboard focus.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: control

    property string title: ""
    /// A number shown after the title, zero included; none when not a number.
    property var count: null
    property string systemImage: ""
    property bool selected: false

    readonly property bool showsCount: typeof count === "number"
    readonly property color foreground: selected ? MacTheme.canvas : MacTheme.inkSoft
    readonly property color countColor: selected ? Qt.rgba(MacTheme.canvas.r, MacTheme.canvas.g, MacTheme.canvas.b, MacTheme.canvas.a * 0.75)
                                                 : MacTheme.inkMuted

    implicitHeight: 32
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selectable: true
    Accessible.selected: selected

    contentItem: Row {
        spacing: 5
        SymbolIcon {
            visible: control.systemImage !== ""
            name: control.systemImage
            color: control.foreground
            size: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "title"
            text: control.title
            textFormat: Text.PlainText
            font: CVFont.sans(12.5, Font.Medium)
            color: control.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "count"
            visible: control.showsCount
            text: control.showsCount ? String(Math.trunc(control.count)) : ""
            textFormat: Text.PlainText
            font: CVFont.mono(11, Font.Normal)
            color: control.countColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        objectName: "fill"
        radius: height / 2
        color: control.selected ? MacTheme.ink : MacTheme.canvas
        border.width: 1
        border.color: control.selected ? "transparent" : MacTheme.rule

        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}

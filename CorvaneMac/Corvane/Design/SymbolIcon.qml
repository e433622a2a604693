// A named symbol drawn from the icon font; an unknown name draws a visible placeholder box.
import QtQuick
import Corvane.Design

Item {
    id: icon

    property string name: ""
    property color color: MacTheme.ink
    property real size: 12

    readonly property string glyph: MacSymbols.glyph(name)
    readonly property bool known: glyph !== ""

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Text {
        objectName: "glyph"
        visible: icon.known
        anchors.centerIn: parent
        text: icon.glyph
        textFormat: Text.PlainText
        font.family: MacSymbols.family
        font.pixelSize: Math.max(1, Math.round(icon.size * 1.2))
        color: icon.color
    }
    Rectangle {
        objectName: "placeholder"
        visible: !icon.known
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: icon.color
    }
}

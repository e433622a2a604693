// A turn's text, plain and selectable, padded by 10 on a rounded fill; as wide as the text needs
// up to `maximumWidth`.
import QtQuick
import Corvane.Design

Rectangle {
    id: bubble

    property string text: ""
    property color fill: MacTheme.raised
    property real maximumWidth: 400

    width: Math.min(Math.ceil(label.implicitWidth) + 20, Math.max(40, maximumWidth))
    height: label.height + 20
    radius: 12
    color: fill

    TextEdit {
        id: label
        objectName: "agents.bubble.text"
        x: 10
        y: 10
        width: bubble.width - 20
        text: bubble.text
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.ink
        selectionColor: MacTheme.accentSoft
        selectedTextColor: MacTheme.ink
    }
}

// A labelled value of the inspector: the label on the leading side, the value on the trailing one,
// cut at its end when it is too long.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

RowLayout {
    id: row

    property string label: ""
    property string value: ""

    width: parent ? parent.width : 0
    spacing: 8

    Text {
        text: row.label
        textFormat: Text.PlainText
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.ink
    }
    Text {
        objectName: "value"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: row.value
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.inkMuted
    }
}

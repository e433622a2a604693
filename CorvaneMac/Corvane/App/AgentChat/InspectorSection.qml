// A titled group of the inspector's form: a plain header over a card of rows. A section without
// rows shows its header alone, with no empty card under it.
import QtQuick
import Corvane.Design

Column {
    id: section

    property string title: ""
    /// Whether the section has rows to show in its card.
    property bool hasRows: true
    default property alias rows: body.data

    width: parent ? parent.width : 0
    spacing: 6

    Text {
        text: section.title
        textFormat: Text.PlainText
        font: CVFont.sans(12, Font.DemiBold)
        color: MacTheme.inkMuted
    }
    Rectangle {
        objectName: "card"
        visible: section.hasRows
        width: section.width
        height: body.height + 16
        radius: 8
        color: MacTheme.canvas
        border.width: 1
        border.color: MacTheme.rule

        Column {
            id: body
            x: 10
            y: 8
            width: parent.width - 20
            spacing: 6
        }
    }
}

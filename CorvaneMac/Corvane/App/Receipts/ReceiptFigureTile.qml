// One monthly figure of the receipts screen: a label, the value in large mono digits and a
// caption, read as one element.
import QtQuick
import Corvane.Design

MacMiniTile {
    id: tile

    property string label: ""
    property string value: ""
    property string caption: ""
    property color tint: MacTheme.ink

    Accessible.role: Accessible.StaticText
    Accessible.name: label + ", " + value + ", " + caption

    MacSectionLabel {
        width: parent.width
        text: tile.label
    }
    Text {
        objectName: "value"
        width: parent.width
        text: tile.value
        textFormat: Text.PlainText
        font: CVFont.tracked(CVFont.mono(20, Font.DemiBold), -0.5)
        color: tile.tint
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    MacCaption {
        objectName: "caption"
        width: parent.width
        text: tile.caption
        textFormat: Text.PlainText
    }
}

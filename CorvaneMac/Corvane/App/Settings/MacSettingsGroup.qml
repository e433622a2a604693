// A titled card of settings rows: the upper-cased heading, then the rows stacked without gaps on a
// rounded panel with a 1-point rule. A ring in the page colour over the card's corners keeps a
// hovered row's fill inside the rounded shape (the software renderer cannot clip to it).
import QtQuick
import Corvane.Design

Column {
    id: group

    property string title: ""
    default property alias rows: rowsColumn.data

    spacing: 8

    MacSectionLabel {
        objectName: "heading"
        x: 14
        width: group.width - 28
        text: group.title
    }
    Item {
        objectName: "card"
        width: group.width
        height: rowsColumn.height

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: MacTheme.panel
        }
        Column {
            id: rowsColumn
            width: parent.width
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -8
            radius: 24
            color: "transparent"
            border.width: 8
            border.color: MacTheme.canvas
        }
        Rectangle {
            objectName: "outline"
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.width: 1
            border.color: MacTheme.rule
        }
    }
}

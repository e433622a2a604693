pragma ComponentBehavior: Bound
// A numbered or bulleted list of a reply: one row per item, the marker aligned on the item's
// first line. Numbered lists count 1, 2, 3, ... whatever numbers the text wrote (a list that goes
// on from an earlier piece of the reply counts on from there). Rows are keyed by position, so
// while a list grows only its changed and new items are redrawn.
import QtQuick
import Corvane.Design

Column {
    id: list

    property bool ordered: false
    /// The number of the first item of a numbered list.
    property int first: 1
    /// The items (strings), without their markers.
    property alias items: rows.items
    property color textColor: MacTheme.inkSoft

    objectName: "markdown.list"
    spacing: 4

    MacMarkdownItemsModel {
        id: rows
    }

    Repeater {
        model: rows
        delegate: Item {
            id: row

            required property int index
            required property string itemText

            width: list.width
            implicitHeight: Math.max(marker.y + marker.implicitHeight, item.implicitHeight)

            Text {
                id: marker
                objectName: "markdown.marker"
                y: Math.max(0, item.baselineOffset - baselineOffset)
                text: list.ordered ? (list.first + row.index) + "." : "\u2022"
                textFormat: Text.PlainText
                font: CVFont.mono(12, Font.Normal)
                color: MacTheme.inkMuted
            }
            MacInlineText {
                id: item
                objectName: "markdown.item"
                x: marker.implicitWidth + 8
                width: parent.width - x
                source: row.itemText
                color: list.textColor
            }
        }
    }
}

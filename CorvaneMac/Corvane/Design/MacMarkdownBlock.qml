pragma ComponentBehavior: Bound
// One block of a reply: a paragraph, a numbered or bulleted list, or a code block.
import QtQuick
import Corvane.Design

Item {
    id: block

    /// "paragraph", "orderedList", "bulletList" or "code".
    required property string kind
    required property string text
    /// A list's items (strings).
    required property var items
    required property string language
    required property string code
    /// Colour of paragraph and list-item text.
    property color textColor: MacTheme.inkSoft

    implicitHeight: loader.implicitHeight

    Loader {
        id: loader
        width: block.width
        sourceComponent: block.kind === "code" ? codeBlock : block.kind === "paragraph" ? paragraph : listBlock
    }

    Component {
        id: paragraph
        MacInlineText {
            objectName: "markdown.paragraph"
            source: block.text
            color: block.textColor
        }
    }

    Component {
        id: codeBlock
        MacCodeBlockView {
            language: block.language
            code: block.code
        }
    }

    Component {
        id: listBlock
        Column {
            objectName: "markdown.list"
            spacing: 4

            Repeater {
                model: block.items
                delegate: Item {
                    id: row

                    required property int index
                    required property string modelData

                    width: block.width
                    implicitHeight: Math.max(marker.y + marker.implicitHeight, item.implicitHeight)

                    // The view numbers items itself; the numbers written in the text are dropped.
                    Text {
                        id: marker
                        objectName: "markdown.marker"
                        y: Math.max(0, item.baselineOffset - baselineOffset)
                        text: block.kind === "orderedList" ? (row.index + 1) + "." : "\u2022"
                        textFormat: Text.PlainText
                        font: CVFont.mono(12, Font.Normal)
                        color: MacTheme.inkMuted
                    }
                    MacInlineText {
                        id: item
                        objectName: "markdown.item"
                        x: marker.implicitWidth + 8
                        width: parent.width - x
                        source: row.modelData
                        color: block.textColor
                    }
                }
            }
        }
    }
}

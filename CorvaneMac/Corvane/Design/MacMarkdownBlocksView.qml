// A reply as a column of blocks: paragraphs, numbered and bulleted lists, and code blocks. Blocks
// are rows keyed by position, so while a reply grows only its last block is redrawn and new ones
// are added below; the leading blocks keep their items.
import QtQuick
import Corvane.Design

Column {
    id: view

    /// The whole text, unparsed.
    property string text: ""
    /// Colour of paragraph and list-item text.
    property color textColor: MacTheme.inkSoft

    spacing: 10

    MacMarkdownBlocksModel {
        id: blocks
        text: view.text
    }

    Repeater {
        id: repeater
        objectName: "markdown.blocks"
        model: blocks

        delegate: Loader {
            id: blockItem

            required property string kind
            required property int blockId
            required property string text
            required property var items
            required property string language
            required property string code

            objectName: "markdown.block." + blockId
            width: view.width
            sourceComponent: kind === "code" ? codeBlock
                           : kind === "paragraph" ? paragraph
                           : listBlock

            Component {
                id: paragraph
                MacInlineText {
                    objectName: "markdown.paragraph"
                    source: blockItem.text
                    color: view.textColor
                }
            }

            Component {
                id: codeBlock
                MacCodeBlockView {
                    language: blockItem.language
                    code: blockItem.code
                }
            }

            Component {
                id: listBlock
                Column {
                    objectName: "markdown.list"
                    spacing: 4

                    Repeater {
                        model: blockItem.items
                        delegate: Item {
                            id: row

                            required property int index
                            required property string modelData

                            width: blockItem.width
                            implicitHeight: Math.max(marker.y + marker.implicitHeight, item.implicitHeight)

                            Text {
                                id: marker
                                objectName: "markdown.marker"
                                y: Math.max(0, item.baselineOffset - baselineOffset)
                                text: blockItem.kind === "orderedList" ? (row.index + 1) + "." : "\u2022"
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
                                color: view.textColor
                            }
                        }
                    }
                }
            }
        }
    }
}

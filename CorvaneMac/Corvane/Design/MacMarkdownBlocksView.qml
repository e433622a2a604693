pragma ComponentBehavior: Bound
// A reply as a column of blocks: paragraphs, numbered and bulleted lists, and code blocks. Blocks
// are rows keyed by position, so while a reply grows only its last block is redrawn and new ones
// are added below; the leading blocks keep their items.
import QtQuick
import Corvane.Design

Column {
    id: view

    /// The whole text, unparsed. Held by the block model alone: a growing reply is not copied
    /// into the script engine's heap on every delta.
    property alias text: blocks.text
    /// Colour of paragraph and list-item text.
    property color textColor: MacTheme.inkSoft

    spacing: 10

    MacMarkdownBlocksModel {
        id: blocks
    }

    Repeater {
        objectName: "markdown.blocks"
        model: blocks

        delegate: MacMarkdownBlock {
            required property int blockId

            objectName: "markdown.block." + blockId
            width: view.width
            textColor: view.textColor
        }
    }
}

pragma ComponentBehavior: Bound
// A reply as a column of blocks: paragraphs, numbered and bulleted lists, and code blocks. Blocks
// are rows keyed by position, so while a reply grows only its last block is redrawn and new ones
// are added below; the leading blocks keep their items. However often the text grows between two
// frames, it is parsed and laid out once, for the frame that shows it.
import QtQuick
import Corvane.Design

Column {
    id: view

    /// The whole text, unparsed. Held in C++ alone: a growing reply is not copied into the
    /// script engine's heap on every delta.
    property alias text: feed.text
    /// Where a text that grows often is read from instead: the role named `textRole` of the model
    /// item `textSource`. Read in C++, the text does not pass through the script engine.
    property alias textSource: feed.source
    property alias textRole: feed.sourceRole
    /// True while the text is empty.
    readonly property alias empty: feed.empty
    /// Colour of paragraph and list-item text.
    property color textColor: MacTheme.inkSoft
    /// For a piece of a longer text: it begins inside a code block, it ends inside one, and the
    /// items before it of the numbered list it begins with.
    property alias codeAbove: blocks.codeAbove
    property alias codeBelow: blocks.codeBelow
    property alias listStart: blocks.listStart
    /// A function giving the whole code of the block cut at the text's start (`false`) or end
    /// (`true`): what that block's Copy puts on the clipboard.
    property var continuedCode: null

    spacing: 10

    MacMarkdownBlocksModel {
        id: blocks
    }

    // Draws nothing; the column places it, zero-sized, above the first block.
    MacMarkdownFrameText {
        id: feed
        model: blocks
    }

    Repeater {
        objectName: "markdown.blocks"
        model: blocks

        delegate: MacMarkdownBlock {
            required property int blockId

            objectName: "markdown.block." + blockId
            width: view.width
            textColor: view.textColor
            continuedCode: view.continuedCode
        }
    }
}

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
    /// A code block cut where the text begins or ends, and a list's first number.
    required property bool continuesAbove
    required property bool continuesBelow
    required property int firstNumber
    /// Colour of paragraph and list-item text.
    property color textColor: MacTheme.inkSoft
    /// Gives the whole code of the block cut at the text's start (`false`) or end (`true`).
    property var continuedCode: null

    implicitHeight: loader.implicitHeight

    // The loaded item takes the block's width itself. A Loader given a width would read the
    // item's implicit width, and a wrapping text view finds that by laying its whole text out
    // once more on a single line, then again at its width.
    Loader {
        id: loader
        sourceComponent: block.kind === "code" ? codeBlock : block.kind === "paragraph" ? paragraph : listBlock
    }

    // The components read the block through its id. They cannot be bound components: Qt 6.4's
    // Loader refuses to instantiate those ("outside its creation context"), and qmllint cannot see
    // the id from an unbound component.
    // qmllint disable unqualified
    Component {
        id: paragraph
        MacInlineText {
            objectName: "markdown.paragraph"
            width: block.width
            source: block.text
            color: block.textColor
        }
    }

    Component {
        id: codeBlock
        MacCodeBlockView {
            width: block.width
            language: block.language
            code: block.code
            openTop: block.continuesAbove
            openBottom: block.continuesBelow
            continuedCode: block.continuedCode
        }
    }

    Component {
        id: listBlock
        MacMarkdownList {
            width: block.width
            ordered: block.kind === "orderedList"
            first: block.firstNumber
            items: block.items
            textColor: block.textColor
        }
    }
    // qmllint enable unqualified
}

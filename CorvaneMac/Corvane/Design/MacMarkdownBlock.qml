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

    // The components read the block through its id. They cannot be bound components: Qt 6.4's
    // Loader refuses to instantiate those ("outside its creation context"), and qmllint cannot see
    // the id from an unbound component.
    // qmllint disable unqualified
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
        MacMarkdownList {
            ordered: block.kind === "orderedList"
            items: block.items
            textColor: block.textColor
        }
    }
    // qmllint enable unqualified
}

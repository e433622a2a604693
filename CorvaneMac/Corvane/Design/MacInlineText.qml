// One paragraph or list item of a reply: its inline Markdown drawn as selectable, read-only rich
// text that wraps to its width and keeps its full height. Only the renderer's own tags reach the
// view; a link opens only when it is an http, https or mailto address.
import QtQuick
import Corvane.Design

TextEdit {
    id: inline

    /// The item's text, unparsed.
    property string source: ""
    /// Points added between lines.
    readonly property real lineSpacing: 3.5
    // The text is given to the view once it is complete, its width set: a text given before
    // is laid out on one line of no set width first, then again at the width.
    property bool complete: false

    readOnly: true
    selectByMouse: true
    activeFocusOnPress: false
    textFormat: TextEdit.RichText // escaped by MacMarkdown.inlineHtml: only its own tags reach the view
    wrapMode: TextEdit.Wrap
    // A paragraph of tens of thousands of characters is laid out without complex shaping, as
    // the composer lays out a long draft: shaping it whole costs seconds.
    font: {
        const face = CVFont.sans(13.5, Font.Normal)
        face.preferShaping = inline.source.length < MacMarkdown.plainLayoutFrom
        return face
    }
    color: MacTheme.inkSoft
    selectionColor: MacTheme.accentSoft
    selectedTextColor: color
    text: inline.complete ? MacMarkdown.inlineHtml(source, MacTheme.link, inline.lineSpacing) : ""

    Accessible.role: Accessible.StaticText
    Accessible.name: getText(0, length)

    onTextChanged: MacMarkdown.setLineSpacing(inline.textDocument, inline.lineSpacing)
    Component.onCompleted: {
        inline.complete = true
        MacMarkdown.setLineSpacing(inline.textDocument, inline.lineSpacing)
    }
    onLinkActivated: link => MacMarkdown.openLink(link)

    HoverHandler {
        cursorShape: inline.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}

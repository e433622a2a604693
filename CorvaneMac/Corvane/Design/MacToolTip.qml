// A tool tip that shows its text as plain text, for texts that did not come from the source (a
// model's, an agent's or a server's words): the stock tool tip detects markup in its text. Such a
// text can be as long as anyone made it, so the tip shows only its start: a few lines of a few
// hundred characters at most, no wider than a narrow column.
import QtQuick
import QtQuick.Controls
import Corvane.Design

ToolTip {
    id: tip

    /// The widest the tip grows before it wraps.
    property real maximumWidth: 360

    width: Math.min(implicitWidth, maximumWidth)

    contentItem: Text {
        text: MacFormat.toolTip(tip.text)
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        maximumLineCount: 6
        elide: Text.ElideRight
        color: tip.palette.toolTipText
    }
}

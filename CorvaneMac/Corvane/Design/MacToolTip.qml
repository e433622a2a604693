// A tool tip that shows its text as plain text, for texts that did not come from the source (a
// model's, an agent's or a server's words): the stock tool tip detects markup in its text.
import QtQuick
import QtQuick.Controls

ToolTip {
    id: tip

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}

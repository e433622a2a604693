// A tool tip whose text is shown as plain text, for text that did not come from the source.
import QtQuick
import QtQuick.Controls
import Corvane.Design

ToolTip {
    id: tip

    delay: 600
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: CVFont.sans(12, Font.Normal)
        color: MacTheme.ink
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: 6
        color: MacTheme.panel
        border.width: 1
        border.color: MacTheme.rule
    }
}

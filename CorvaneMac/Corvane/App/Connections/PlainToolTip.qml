// A tool tip that shows its text as plain text (labels in it come from the user).
import QtQuick
import QtQuick.Controls
import Corvane.Design

ToolTip {
    id: tip

    delay: 600
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: CVFont.sans(11.5, Font.Normal)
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

// A secondary line of text; wraps to the width it is given and keeps its full height.
import QtQuick
import Corvane.Design

Text {
    textFormat: Text.PlainText
    font: CVFont.sans(11.5, Font.Normal)
    color: MacTheme.inkMuted
    wrapMode: Text.Wrap
}

// A secondary line of text; wraps to the width it is given and keeps its full height.
import QtQuick
import Corvane.Design

Text {
    textFormat: Text.PlainText
    /// Draw with the light colours whatever the window's appearance.
    property bool lightScheme: false

    font: CVFont.sans(11.5, Font.Normal)
    color: lightScheme ? MacTheme.light("inkMuted") : MacTheme.inkMuted
    wrapMode: Text.Wrap
}

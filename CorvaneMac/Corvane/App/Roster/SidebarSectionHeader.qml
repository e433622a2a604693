// A section heading of the agents sidebar.
import QtQuick
import Corvane.Design

Text {
    x: 14
    height: 26
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    font: CVFont.sans(11, Font.DemiBold)
    color: MacTheme.inkMuted
    Accessible.role: Accessible.Heading
    Accessible.name: text
}

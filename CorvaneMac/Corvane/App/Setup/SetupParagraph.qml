// A centred paragraph on the set-up card, at a size and extra line spacing, no wider than its
// maximum width.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Text {
    id: paragraph

    required property SetupPalette colours
    property real size: 14
    /// Points added between lines.
    property real spacing: 3
    property real maxWidth: 420

    Layout.alignment: Qt.AlignHCenter
    Layout.preferredWidth: Math.min(maxWidth, parent ? parent.width : maxWidth)
    horizontalAlignment: Text.AlignHCenter
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: CVFont.sans(size, Font.Normal)
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.ceil(metrics.lineSpacing + spacing)
    color: colours.inkSoftColor

    FontMetrics {
        id: metrics
        font: paragraph.font
    }
}

// A page's title on the set-up card.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Text {
    required property SetupPalette colours

    Layout.alignment: Qt.AlignHCenter
    Layout.maximumWidth: parent ? parent.width : implicitWidth
    horizontalAlignment: Text.AlignHCenter
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: CVFont.tracked(CVFont.sans(22, Font.DemiBold), -0.4)
    color: colours.inkColor
}

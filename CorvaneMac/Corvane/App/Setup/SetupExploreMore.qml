// "Explore more ›": ends the assistant and opens Discover with an empty search.
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

AbstractButton {
    id: explore

    required property SetupPalette colours
    required property SetupState setup

    objectName: "setup.exploreMore"
    text: "Explore more \u203a"
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight + 8
    padding: 0
    Accessible.role: Accessible.Link
    Accessible.name: text

    background: Rectangle {
        x: -4
        width: explore.width + 8
        radius: 6
        color: "transparent"
        border.width: explore.visualFocus ? 2 : 0
        border.color: explore.colours.linkColor
    }
    contentItem: Text {
        text: explore.text
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        font: CVFont.sans(13, Font.Medium)
        color: explore.colours.linkColor
    }
    onClicked: explore.setup.exploreMore()
}

// A circular letter badge in a candy tone ("c1" … "c6").
import QtQuick
import Corvane.Design

Item {
    id: badge

    property string text: ""
    property string tone: "c1"
    property real size: 28
    /// Draw with the light colours whatever the window's appearance.
    property bool lightScheme: false
    readonly property bool darkColours: MacTheme.dark && !lightScheme

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        objectName: "disc"
        anchors.fill: parent
        radius: width / 2
        color: MacTheme.candyBackground(badge.tone, badge.darkColours)
    }
    Text {
        objectName: "letters"
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font: CVFont.sans(0.34 * badge.size, Font.DemiBold)
        color: MacTheme.candyInk(badge.tone, badge.darkColours)
    }
}

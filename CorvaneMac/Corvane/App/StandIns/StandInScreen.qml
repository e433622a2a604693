// What a screen not built yet shows: its name in the middle of its area. Screens of other
// families replace their stand-in file with the real screen of the same type name.
import QtQuick
import Corvane.Design

Rectangle {
    id: standIn

    property string title: ""

    color: MacTheme.canvas
    implicitWidth: 200
    implicitHeight: 200

    Text {
        anchors.centerIn: parent
        text: standIn.title
        textFormat: Text.PlainText
        font: CVFont.sans(15, Font.Medium)
        color: MacTheme.inkMuted
    }
}

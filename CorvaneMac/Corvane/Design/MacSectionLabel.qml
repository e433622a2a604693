// A small upper-cased heading.
import QtQuick
import Corvane.Design

Item {
    property string text: ""

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        objectName: "text"
        width: parent.width
        text: parent.text.toUpperCase()
        textFormat: Text.PlainText
        font: CVFont.tracked(CVFont.sans(10.5, Font.DemiBold), 0.7)
        color: MacTheme.inkMuted
    }
}

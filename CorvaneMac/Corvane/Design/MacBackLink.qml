// "‹ title": a borderless button; the whole padded area takes clicks and is ringed while the link
// has keyboard focus.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: control

    property string title: ""

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: 2
    bottomPadding: 2
    leftPadding: 0
    rightPadding: 0

    Accessible.role: Accessible.Button
    Accessible.name: title

    background: Item {
        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: 6
        }
    }

    contentItem: Row {
        spacing: 4
        Text {
            text: "\u2039"
            font: CVFont.sans(15, Font.Medium)
            color: MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "title"
            text: control.title
            textFormat: Text.PlainText
            font: CVFont.sans(13, Font.Medium)
            color: MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

// A borderless button of a symbol and a caption in the secondary colour.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: control

    property string systemImage: ""

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 2

    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Row {
        spacing: 4

        SymbolIcon {
            visible: control.systemImage !== ""
            name: control.systemImage
            size: 10
            color: MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            font: CVFont.sans(10, Font.Normal)
            color: control.hovered ? MacTheme.ink : MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Item {
        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: 4
        }
    }
}

// A check box in the theme's colours: a small rounded box, filled with the accent colour and
// ticked while checked, and its label, plain, with an optional second, smaller line.
// The box is ringed while the control has focus from the keyboard. Space or a click toggles it.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.CheckBox {
    id: control

    /// A second, smaller line under the label; none when empty.
    property string detail: ""

    implicitWidth: leftPadding + implicitContentWidth + rightPadding
    implicitHeight: Math.max(implicitIndicatorHeight, implicitContentHeight) + topPadding + bottomPadding
    padding: 2
    spacing: 8
    font: CVFont.sans(13, Font.Normal)

    Accessible.name: control.text
    Accessible.description: control.detail

    indicator: Rectangle {
        objectName: "checkBox.box"
        implicitWidth: 16
        implicitHeight: 16
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 4
        color: control.checked ? (control.pressed ? MacTheme.accentPressed : MacTheme.accent) : MacTheme.canvas
        border.width: 1
        border.color: control.checked ? MacTheme.accent : MacTheme.inkMuted

        SymbolIcon {
            anchors.centerIn: parent
            visible: control.checked
            name: "checkmark"
            size: 12
            color: MacTheme.accentInk
        }
        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: 4
        }
    }

    readonly property font detailFont: CVFont.sans(11, Font.Normal)
    readonly property real textX: control.indicator.width + control.spacing

    TextMetrics {
        id: labelWidth
        font: control.font
        text: control.text
    }
    TextMetrics {
        id: detailWidth
        font: control.detailFont
        text: control.detail
    }
    FontMetrics {
        id: labelLine
        font: control.font
    }
    FontMetrics {
        id: detailLine
        font: control.detailFont
    }

    contentItem: Item {
        implicitWidth: control.textX + Math.ceil(Math.max(labelWidth.advanceWidth,
                                                          control.detail !== "" ? detailWidth.advanceWidth : 0)) + 1
        implicitHeight: Math.ceil(labelLine.height) + (control.detail !== "" ? 2 + Math.ceil(detailLine.height) : 0)

        Text {
            objectName: "checkBox.label"
            x: control.textX
            width: parent.width - x
            height: Math.ceil(labelLine.height)
            verticalAlignment: Text.AlignVCenter
            text: control.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: control.font
            color: MacTheme.ink
        }
        Text {
            objectName: "checkBox.detail"
            x: control.textX
            y: Math.ceil(labelLine.height) + 2
            width: parent.width - x
            visible: control.detail !== ""
            text: control.detail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: control.detailFont
            // The muted ink is too faint for type this small.
            color: MacTheme.inkSoft
        }
    }
}

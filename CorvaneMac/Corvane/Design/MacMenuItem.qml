// One item of a menu: its text, plain, and the text of its shortcut at the right, in the theme's
// colours; highlighted (by the pointer or the arrow keys) with the soft accent fill. Its width fits
// its text and its shortcut, so a menu made as wide as its widest item cuts none.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.MenuItem {
    id: control

    /// Drawn in the danger colour (an item that deletes or archives), in a heavier face.
    property bool destructive: false
    /// The shortcut as the item shows it; the action's own by default.
    property string shortcutText: control.action ? MacMenuKeys.shortcutText(control.action.shortcut) : ""

    readonly property color labelColor: control.destructive ? MacTheme.danger : MacTheme.ink

    implicitWidth: leftPadding + Math.ceil(labelWidth.advanceWidth) + 1
                   + (control.shortcutText !== "" ? 28 + Math.ceil(shortcutWidth.advanceWidth) + 1 : 0) + rightPadding
    implicitHeight: 26
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    font: CVFont.sans(13, Font.Normal)
    opacity: enabled ? 1 : 0.45

    Accessible.name: control.text

    /// The label's face: the danger colour is lighter than the ink, a heavier face keeps it as
    /// legible.
    readonly property font labelFont: control.destructive ? CVFont.sans(13, Font.Medium) : control.font

    TextMetrics {
        id: labelWidth
        font: control.labelFont
        text: control.text
    }
    TextMetrics {
        id: shortcutWidth
        font: control.font
        text: control.shortcutText
    }

    contentItem: Item {
        Text {
            objectName: "menuItem.label"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (control.shortcutText !== "" ? 28 + Math.ceil(shortcutWidth.advanceWidth) + 1 : 0)
            text: control.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: control.labelFont
            color: control.labelColor
        }
        Text {
            objectName: "menuItem.shortcut"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            text: control.shortcutText
            textFormat: Text.PlainText
            font: control.font
            color: control.highlighted ? MacTheme.inkSoft : MacTheme.inkMuted
        }
    }

    background: Rectangle {
        implicitHeight: 26
        radius: 5
        color: control.down ? MacTheme.raised : control.highlighted ? MacTheme.accentSoft : "transparent"
        MacFocusMark {
            shown: control.visualFocus && !control.highlighted
            cornerRadius: 5
            outset: 0
        }
    }
}

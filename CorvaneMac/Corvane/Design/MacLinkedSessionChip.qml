// Names the agent session that the conversation is linked to; with an unlink action, a cross
// after the name runs it. The rest of the chip does nothing.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

Rectangle {
    id: chip

    property string title: ""
    /// Run by the cross; none hides it.
    property var unlink: null

    readonly property bool canUnlink: typeof unlink === "function"

    /// Gives the focus to the cross.
    function focusUnlink() {
        unlinkButton.forceActiveFocus()
    }

    function run(action) {
        if (typeof action === "function")
            action()
    }

    objectName: "chat.linked.chip"
    implicitWidth: 10 + 5 + Math.ceil(label.implicitWidth) + (canUnlink ? 5 + 14 : 0) + 18
    implicitHeight: 22
    height: 22
    radius: height / 2
    color: MacTheme.accentSoft

    Accessible.role: Accessible.Grouping
    Accessible.name: label.text

    SymbolIcon {
        name: "link"
        color: MacTheme.link
        size: 10
        x: 9
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: label
        objectName: "text"
        x: 9 + 10 + 5
        width: Math.max(0, (unlinkButton.visible ? unlinkButton.x - 5 : chip.width - 9) - x)
        text: "Linked: " + chip.title
        textFormat: Text.PlainText
        font: CVFont.sans(11, Font.Medium)
        color: MacTheme.link
        maximumLineCount: 1
        elide: Text.ElideRight
        anchors.verticalCenter: parent.verticalCenter
    }
    T.AbstractButton {
        id: unlinkButton
        objectName: "chat.linked.unlink"
        visible: chip.canUnlink
        x: chip.width - 9 - width
        implicitWidth: 14
        implicitHeight: 14
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: "Unlink session"
        onClicked: chip.run(chip.unlink)
        contentItem: SymbolIcon {
            name: "xmark"
            color: MacTheme.link
            size: 8.5
            opacity: unlinkButton.pressed ? 0.6 : 1
        }
        background: Item {
            MacFocusMark {
                shown: unlinkButton.visualFocus
                cornerRadius: 7
            }
        }
    }
}

// One stored key account as a capsule: a status dot, its label and masked key (and "Active" when
// the provider has several accounts, or "Refused" with the reason in the tool tip while the
// provider refuses the key), a click that pauses or enables it, and a remove button.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: chip

    property string accountID: ""
    property string label: ""
    property string keyLast4: ""
    property bool accountEnabled: true
    property bool active: false
    /// The provider has two or more accounts.
    property bool multiple: false
    /// Why the provider refuses the key; empty while it does not.
    property string refusal: ""

    signal toggleRequested()
    signal removeRequested()

    objectName: "keys.chip." + accountID
    implicitHeight: 24
    implicitWidth: content.implicitWidth + 8 + 5
    radius: height / 2
    color: MacTheme.raised

    /// Gives the focus to the chip's pause and enable button.
    function focusToggle() {
        toggle.forceActiveFocus()
    }

    // The pause and enable button takes the chip but its remove button: the chip is ringed for it.
    MacFocusMark {
        shown: toggle.visualFocus
        cornerRadius: chip.radius
    }

    /// The buttons' tool tips are made under their button the first time it is hovered: a screen
    /// holds many chips and few are ever hovered.
    Component {
        id: tipComponent
        MacToolTip {}
    }

    Row {
        id: content
        x: 8
        height: parent.height
        spacing: 5

        T.AbstractButton {
            id: toggle
            property MacToolTip tip: null
            onHoveredChanged: {
                if (hovered && Window.window && !tip)
                    tip = tipComponent.createObject(toggle, { text: Qt.binding(() => toggle.Accessible.name) }) as MacToolTip
                if (tip)
                    hovered && Window.window ? tip.open() : tip.close()
            }
            objectName: "keys.toggle." + chip.accountID
            height: parent.height
            implicitWidth: implicitContentWidth
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: (chip.refusal !== "" ? chip.refusal + " " : "")
                             + (chip.accountEnabled ? "Click to pause " : "Click to enable ") + chip.label
            onClicked: chip.toggleRequested()

            contentItem: Row {
                spacing: 5
                Rectangle {
                    objectName: "dot"
                    width: 6
                    height: 6
                    radius: 3
                    anchors.verticalCenter: parent.verticalCenter
                    color: !chip.accountEnabled ? MacTheme.ruleStrong
                         : chip.refusal !== "" ? MacTheme.danger
                         : chip.active ? MacTheme.plan : MacTheme.inkMuted
                }
                Text {
                    objectName: "label"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 180)
                    text: chip.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: CVFont.sans(11, Font.DemiBold)
                    color: chip.accountEnabled ? MacTheme.inkSoft : MacTheme.inkMuted
                }
                Text {
                    objectName: "key"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u2022\u2022\u2022\u2022" + chip.keyLast4
                    textFormat: Text.PlainText
                    font: CVFont.mono(10.5, Font.Normal)
                    color: MacTheme.inkMuted
                }
                Text {
                    objectName: "active"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: chip.active && chip.multiple && chip.refusal === ""
                    text: "Active"
                    font: CVFont.sans(10, Font.DemiBold)
                    color: MacTheme.planInk
                }
                Text {
                    objectName: "refused"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: chip.refusal !== ""
                    text: "Refused"
                    font: CVFont.sans(10, Font.DemiBold)
                    color: MacTheme.danger
                }
            }
        }

        T.AbstractButton {
            id: remove
            property MacToolTip tip: null
            onHoveredChanged: {
                if (hovered && Window.window && !tip)
                    tip = tipComponent.createObject(remove, { text: Qt.binding(() => remove.Accessible.name) }) as MacToolTip
                if (tip)
                    hovered && Window.window ? tip.open() : tip.close()
            }
            objectName: "keys.remove." + chip.accountID
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Remove " + chip.label
            onClicked: chip.removeRequested()

            contentItem: SymbolIcon {
                name: "xmark"
                size: 9
                color: MacTheme.inkMuted
            }
            background: Item {
                MacFocusMark {
                    shown: remove.visualFocus
                    cornerRadius: 8
                    outset: 2
                }
            }
        }
    }
}

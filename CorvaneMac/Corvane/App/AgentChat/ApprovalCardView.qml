// An exact action waiting on the user, or what became of it: the summary, the prompt (or the
// tool when the action has no prompt) in a box that scrolls beyond 240, the full SHA-256 digest
// the grant is bound to, and a footer by outcome. Grant and Deny hand the card's id (and the
// digest shown) to the model, which ignores a repeat; neither is ever disabled.
// The card is a row of a lazily made list, so its height is final when it is made: plain
// positioners with widths bound to the card place every part at once, where a layout would place
// them only at its next polish and change the row's height under the list laying it out.
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

Rectangle {
    id: card

    required property AppModel model
    property string approvalId: ""
    property string summary: ""
    property string prompt: ""
    property string tool: ""
    property string digest: ""
    /// "pending", "granted", "executed", "denied" or "failed".
    property string outcome: "pending"
    property string outcomeMessage: ""

    objectName: "approval.card"
    implicitHeight: stack.height + 28
    radius: 12
    color: MacTheme.canvas
    border.width: 1
    border.color: MacTheme.rule

    Accessible.role: Accessible.Grouping
    Accessible.name: "Approval needed"

    Column {
        id: stack
        x: 14
        y: 14
        width: card.width - 28
        spacing: 10

        Row {
            spacing: 6

            SymbolIcon {
                name: "checkmark.shield"
                size: 13
                color: MacTheme.ink
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: "Approval needed"
                textFormat: Text.PlainText
                font: CVFont.sans(13, Font.Bold)
                color: MacTheme.ink
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        TextEdit {
            objectName: "approval.summary"
            width: stack.width
            text: card.summary
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            font: CVFont.sans(13, Font.Normal)
            color: MacTheme.ink
            selectionColor: MacTheme.accentSoft
        }

        Rectangle {
            width: stack.width
            height: promptBox.height
            radius: 8
            color: Qt.rgba(MacTheme.rule.r, MacTheme.rule.g, MacTheme.rule.b, MacTheme.rule.a * 0.5)

            Flickable {
                id: promptBox
                objectName: "approval.prompt"
                width: parent.width
                height: Math.min(240, promptText.height + 16)
                contentWidth: width
                contentHeight: promptText.height + 16
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: promptText.text
                ScrollBar.vertical: ScrollBar {
                    policy: promptBox.contentHeight > promptBox.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                TextEdit {
                    id: promptText
                    objectName: "approval.prompt.text"
                    x: 8
                    y: 8
                    width: promptBox.width - 16
                    text: card.prompt !== "" ? card.prompt : card.tool
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    font: CVFont.sans(13, Font.Normal)
                    color: MacTheme.ink
                    selectionColor: MacTheme.accentSoft
                }
            }
        }

        Column {
            width: stack.width
            spacing: 2

            Text {
                text: "Exact action digest (SHA-256)"
                textFormat: Text.PlainText
                font: CVFont.sans(10, Font.Normal)
                color: MacTheme.inkMuted
            }
            TextEdit {
                objectName: "approval.digest"
                width: parent.width
                text: card.digest
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                readOnly: true
                selectByMouse: true
                font: CVFont.mono(10, Font.Normal)
                color: MacTheme.ink
                selectionColor: MacTheme.accentSoft
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Both buttons at the trailing edge, Grant last.
        Row {
            objectName: "approval.actions"
            anchors.right: parent.right
            visible: card.outcome === "pending"
            spacing: 8

            MacButton {
                id: denyButton
                objectName: "approval.deny"
                kind: "outline"
                size: "compact"
                text: "Deny"
                focusPolicy: Qt.StrongFocus
                onClicked: card.model.denyApproval(card.approvalId)
            }
            MacButton {
                id: grantButton
                objectName: "approval.grant"
                kind: "primary"
                size: "compact"
                text: "Grant"
                focusPolicy: Qt.StrongFocus
                onClicked: card.model.grantApproval(card.approvalId, card.digest)
            }
        }

        Row {
            objectName: "approval.outcome"
            width: stack.width
            visible: card.outcome !== "pending"
            spacing: 6

            readonly property color tint: card.outcome === "executed" ? MacTheme.freeInk
                                          : card.outcome === "failed" ? MacTheme.danger : MacTheme.inkMuted

            SymbolIcon {
                id: outcomeIcon
                size: 12
                color: parent.tint
                name: {
                    switch (card.outcome) {
                    case "granted": return "hourglass"
                    case "executed": return "checkmark.circle"
                    case "denied": return "xmark.circle"
                    default: return "exclamationmark.triangle"
                    }
                }
            }
            TextEdit {
                objectName: "approval.outcome.text"
                width: parent.width - outcomeIcon.width - 6
                text: {
                    switch (card.outcome) {
                    case "granted": return "Granted. Running the exact approved action."
                    case "executed": return "Granted and run. The grant is used up."
                    case "denied": return "Denied. Nothing ran."
                    case "failed": return card.outcomeMessage
                    default: return ""
                    }
                }
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                font: CVFont.sans(12, Font.Normal)
                color: parent.tint
                selectionColor: MacTheme.accentSoft
            }
        }
    }
}

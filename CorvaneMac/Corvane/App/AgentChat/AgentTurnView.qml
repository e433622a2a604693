// One turn of an agent conversation, drawn by its kind: the user's text at the trailing edge, an
// answer with its "Chat Properties" action, a bot's reply under its name, an approval card, a
// failure in red, or the time of a stop. Texts are plain and selectable.
// The kinds are components made by a Loader, which in Qt 6.4 cannot make bound components, so
// they reach the turn's values through the file's ids.
// qmllint disable unqualified
import QtQuick
import Corvane.Design
import Corvane.App

Item {
    id: turn

    required property AppModel appModel
    required property AgentConversationState screen
    required property int index
    required property string turnId
    required property string kind
    // The row's values; a role that does not apply to the kind reads as undefined.
    required property var text
    required property var botName
    required property var at
    required property var approvalId
    required property var digest
    required property var prompt
    required property var tool
    required property var summary
    required property var outcome
    required property var outcomeMessage

    // Room left free beside a bubble.
    readonly property real gutter: 80
    readonly property real columnWidth: Math.max(0, width - 40)

    objectName: "agents.turn." + index
    implicitHeight: body.height

    Loader {
        id: body
        x: 20
        width: turn.columnWidth
        sourceComponent: {
            switch (turn.kind) {
            case "user": return userTurn
            case "answer": return answerTurn
            case "reply": return replyTurn
            case "approval": return approvalTurn
            case "failure": return failureTurn
            default: return stoppedTurn
            }
        }
    }

    Component {
        id: userTurn

        Item {
            objectName: "agents.turn.user"
            implicitHeight: userBubble.height

            AgentBubble {
                id: userBubble
                anchors.right: parent.right
                maximumWidth: parent.width - turn.gutter
                text: turn.text ?? ""
                fill: Qt.rgba(MacTheme.link.r, MacTheme.link.g, MacTheme.link.b, 0.15)
            }
        }
    }

    Component {
        id: answerTurn

        Column {
            objectName: "agents.turn.answer"
            spacing: 6

            AgentBubble {
                maximumWidth: turn.columnWidth - turn.gutter
                text: turn.text ?? ""
                fill: Qt.rgba(MacTheme.rule.r, MacTheme.rule.g, MacTheme.rule.b, MacTheme.rule.a * 0.5)
            }
            AgentPlainButton {
                objectName: "agents.turn.chatProperties"
                text: "Chat Properties"
                systemImage: "info.circle"
                onClicked: turn.appModel.inspectTurn(turn.turnId)
            }
        }
    }

    Component {
        id: replyTurn

        Column {
            objectName: "agents.turn.reply"
            spacing: 4

            Text {
                objectName: "agents.turn.botName"
                width: Math.min(implicitWidth, turn.columnWidth - turn.gutter)
                text: turn.botName ?? ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: CVFont.sans(10, Font.DemiBold)
                color: MacTheme.inkMuted
            }
            AgentBubble {
                maximumWidth: turn.columnWidth - turn.gutter
                text: turn.text ?? ""
                fill: Qt.rgba(MacTheme.rule.r, MacTheme.rule.g, MacTheme.rule.b, MacTheme.rule.a * 0.5)
            }
        }
    }

    Component {
        id: approvalTurn

        // The card keeps to 560 at the leading edge of a wider transcript.
        Item {
            implicitHeight: card.height

            ApprovalCardView {
                id: card
                width: Math.min(560, parent.width)
                model: turn.appModel
                approvalId: turn.approvalId ?? ""
                summary: turn.summary ?? ""
                prompt: turn.prompt ?? ""
                tool: turn.tool ?? ""
                digest: turn.digest ?? ""
                outcome: turn.outcome ?? "pending"
                outcomeMessage: turn.outcomeMessage ?? ""
            }
        }
    }

    Component {
        id: failureTurn

        Row {
            objectName: "agents.turn.failure"
            spacing: 6

            SymbolIcon {
                id: failureIcon
                name: "exclamationmark.triangle"
                size: 12
                color: MacTheme.danger
            }
            TextEdit {
                objectName: "agents.turn.failure.text"
                width: turn.columnWidth - failureIcon.width - 6
                text: turn.text ?? ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                font: CVFont.sans(12, Font.Normal)
                color: MacTheme.danger
                selectionColor: MacTheme.accentSoft
            }
        }
    }

    Component {
        id: stoppedTurn

        Item {
            objectName: "agents.turn.stopped"
            implicitHeight: stoppedRow.height

            Row {
                id: stoppedRow
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 5

                SymbolIcon {
                    name: "stop.circle"
                    size: 10
                    color: MacTheme.inkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "agents.turn.stopped.text"
                    text: turn.at ? turn.screen.stoppedLabel(turn.at) : ""
                    textFormat: Text.PlainText
                    font: CVFont.sans(10, Font.Normal)
                    color: MacTheme.inkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}

// The pills of the run in progress, one per subtask in first-report order: a status symbol in its
// colour, then the worker's name and the status word.
pragma ComponentBehavior: Bound
import QtQuick
import Corvane.Design
import Corvane.App

Flickable {
    id: pills

    required property AppModel model
    required property AgentConversationState screen

    objectName: "agents.pills"
    implicitHeight: row.height + 12
    contentWidth: row.width + 32
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: row
        x: 16
        y: 6
        spacing: 8

        Repeater {
            model: pills.screen.pills

            delegate: Rectangle {
                id: pill

                required property string subtaskId
                required property string workerName
                required property string status

                readonly property string label: pills.screen.pillLabel(workerName, status)

                objectName: "agents.pill." + subtaskId
                width: content.width + 18
                height: content.height + 8
                radius: height / 2
                color: Qt.rgba(MacTheme.rule.r, MacTheme.rule.g, MacTheme.rule.b, MacTheme.rule.a * 0.6)

                Accessible.role: Accessible.StaticText
                Accessible.name: label

                Row {
                    id: content
                    x: 9
                    y: 4
                    spacing: 5

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 10
                        name: {
                            switch (pill.status) {
                            case "running": return "arrow.triangle.2.circlepath"
                            case "done": return "checkmark.circle.fill"
                            case "failed": return "xmark.circle.fill"
                            case "cancelled": return "stop.circle.fill"
                            default: return "circle.dotted"
                            }
                        }
                        color: {
                            switch (pill.status) {
                            case "running": return MacTheme.link
                            case "done": return MacTheme.freeInk
                            case "failed":
                            case "cancelled": return MacTheme.danger
                            default: return MacTheme.inkMuted
                            }
                        }
                    }
                    Text {
                        objectName: "agents.pill.text"
                        anchors.verticalCenter: parent.verticalCenter
                        text: pill.label
                        textFormat: Text.PlainText
                        font: CVFont.sans(10, Font.Normal)
                        color: MacTheme.ink
                    }
                }
            }
        }
    }
}

// The agents section's detail pane: a placeholder that offers a new conversation while none is
// selected; otherwise the stop banner, the transcript, the worker pills of the shown
// conversation's run, the model's notice and the composer. The screen's own state (the
// transcript's rows and follow signal, the composer's text and check box) lives in C++ objects
// made with it.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: detail

    required property AppModel model

    color: MacTheme.canvas

    // Keys that whatever has the focus on the screen leaves: Page Up and Page Down, Ctrl+Home and
    // Ctrl+End scroll the transcript, and so do the arrows, Home and End inside it.
    Keys.onPressed: event => {
        if (screen.hasSelection && transcript.keys.press(event.key, event.modifiers))
            event.accepted = true
    }

    AgentConversationState {
        id: screen
        model: detail.model
    }
    // One per screen: the text and the check box survive a conversation switch.
    AgentComposerState {
        id: composerState
        model: detail.model
    }

    Item {
        id: placeholder
        objectName: "agents.placeholder"
        anchors.fill: parent
        visible: !screen.hasSelection

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 420)
            spacing: 10

            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "bubble.left.and.bubble.right"
                size: 40
                color: MacTheme.inkMuted
            }
            Text {
                objectName: "agents.placeholder.title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Start a conversation"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: CVFont.sans(17, Font.Bold)
                color: MacTheme.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Choose a Primary Coordinator and the worker bots that will help it."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: CVFont.sans(13, Font.Normal)
                color: MacTheme.inkMuted
            }
            Item {
                width: 1
                height: 4
            }
            MacButton {
                objectName: "agents.placeholder.newConversation"
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "primary"
                size: "compact"
                text: "New Conversation"
                onClicked: detail.model.showNewConversation = true
            }
        }
    }

    ColumnLayout {
        objectName: "agents.conversation"
        anchors.fill: parent
        visible: screen.hasSelection
        spacing: 0

        AgentStoppedBanner {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            visible: !isNaN(detail.model.stoppedAt.getTime())
        }

        AgentTranscript {
            id: transcript
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: detail.model
            screen: screen
        }

        AgentWorkerPills {
            Layout.fillWidth: true
            visible: screen.showsPills
            model: detail.model
            screen: screen
        }

        Text {
            objectName: "agents.notice"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 4
            visible: detail.model.notice !== ""
            text: detail.model.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(12, Font.Normal)
            color: MacTheme.inkMuted
        }

        AgentComposer {
            Layout.fillWidth: true
            model: detail.model
            composerState: composerState
            transcriptKeys: transcript.keys
            conversationId: detail.model.selectedConversationId
        }
    }
}

pragma ComponentBehavior: Bound
// The sheet that starts an agent conversation: a picker of the primary coordinator and a switch
// per worker bot, over the roster's active bots read live. It is seeded once when it comes on
// screen (the primary coordinator, or else the first bot, with every other bot as a worker);
// "Start" shows the agents section, whichever screen the sheet was opened over, hands the choice
// to the model and closes the sheet whatever the model made of it: the new conversation, or the
// model's notice why none was made, shows there, and the focus goes to its Message field.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

SheetFrame {
    id: sheet

    required property AppModel model
    /// The window's navigation, when the sheet is shown in one.
    property MacNavigation nav: null

    objectName: "agents.newConversation"
    implicitWidth: 460
    implicitHeight: 480
    title: "New Conversation"
    confirmTitle: "Start"
    confirmEnabled: choice.canStart
    namePrefix: "agents.newConversation"

    onCancelled: sheet.model.showNewConversation = false
    onConfirmed: {
        sheet.leadAway()
        if (sheet.nav)
            sheet.nav.open("agents")
        choice.start()
    }

    NewConversationState {
        id: choice
        objectName: "agents.newConversation.state"
        model: sheet.model
        onDismissed: sheet.model.showNewConversation = false
    }

    Component.onCompleted: {
        choice.seed()
        picker.forceActiveFocus(Qt.TabFocusReason)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        Text {
            text: "Primary Coordinator"
            textFormat: Text.PlainText
            font: CVFont.sans(13, Font.Normal)
            color: MacTheme.ink
        }
        MacComboBox {
            id: picker
            objectName: "agents.newConversation.coordinator"
            Layout.fillWidth: true
            model: choice.candidates
            textRole: "name"
            valueRole: "botId"
            currentIndex: choice.coordinatorRow
            Accessible.name: "Primary Coordinator"
            onActivated: choice.coordinatorId = currentValue
        }
    }
    Text {
        Layout.fillWidth: true
        text: "The coordinator plans the work and writes the final answer."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: CVFont.sans(12, Font.Normal)
        color: MacTheme.inkMuted
    }
    Text {
        Layout.topMargin: 6
        text: "Workers"
        textFormat: Text.PlainText
        font: CVFont.sans(13, Font.Bold)
        color: MacTheme.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    MacListView {
        id: workers
        objectName: "agents.newConversation.workers"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 60
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: choice.candidates
        ScrollBar.vertical: ScrollBar {}

        delegate: MacCheckBox {
            id: toggle

            required property string botId
            required property string name
            required property string providerLabel

            objectName: "agents.newConversation.worker." + botId
            width: workers.width
            text: name
            checked: {
                choice.workerIds // re-read when the set changes
                return choice.isWorker(botId)
            }
            onToggled: choice.setWorker(botId, checked)
            detail: providerLabel
            padding: 5
        }
    }
    Text {
        objectName: "agents.newConversation.empty"
        visible: workers.count === 0
        text: "Add a bot first."
        textFormat: Text.PlainText
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.inkMuted
    }
}

// The shown conversation's turns, oldest first, rows created only while they are in view. An
// appended turn brings the end of the list into view once per frame, also when the user has
// scrolled up; a changed turn (an approval's outcome) and a conversation switch leave it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

Item {
    id: transcript

    required property AppModel model
    required property AgentConversationState screen

    property bool followPending: false

    // Rows far from the view have only estimated heights: the first positioning makes the rows
    // at the end, the second places them exactly, and the list's bottom margin stays below the
    // last row.
    function follow() {
        transcript.followPending = false
        turnList.positionViewAtEnd()
        turnList.forceLayout()
        turnList.positionViewAtEnd()
        turnList.contentY = Math.max(turnList.originY - turnList.topMargin,
                                     turnList.originY + turnList.contentHeight + turnList.bottomMargin - turnList.height)
    }

    Connections {
        target: transcript.screen
        function onFollowRequested() {
            if (transcript.followPending)
                return
            transcript.followPending = true
            transcript.Window.window?.update()
        }
    }
    Connections {
        target: transcript.Window.window
        enabled: transcript.followPending
        function onAfterAnimating() {
            transcript.follow()
        }
    }

    // Page Up and Page Down, Ctrl+Home and Ctrl+End from anywhere on the screen, the arrows and
    // Home and End while something in the list has the focus.
    TranscriptKeys {
        id: scrollKeys
        view: turnList
    }

    /// The transcript's keys, for the rest of the screen to hand its keys to.
    readonly property alias keys: scrollKeys

    Text {
        objectName: "agents.hint"
        visible: turnList.count === 0
        x: 20
        y: 14 + 40
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        text: "Ask for something. The coordinator plans it, the workers take pieces, and the coordinator writes the answer."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.inkMuted
    }

    MacListView {
        id: turnList
        objectName: "agents.transcript"
        anchors.fill: parent
        model: transcript.screen.turns
        spacing: 14
        topMargin: 14
        bottomMargin: 14
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        pixelAligned: true
        cacheBuffer: 600
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        delegate: AgentTurnView {
            width: ListView.view.width
            appModel: transcript.model
            screen: transcript.screen
        }
    }
}

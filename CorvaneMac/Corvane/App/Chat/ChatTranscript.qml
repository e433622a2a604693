// The conversation between the control bar and the composer: the empty state before the first
// message, then one turn per row of the workspace's transcript, prompts on the right and replies
// on the left with their failover note, stop mark, cost badge and receipt pill. Rows are created
// only while they are in view. The list follows the last turn's text down to its end.
// The turn looks are components made by Loaders, which in Qt 6.4 cannot make bound components,
// so they reach the file's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

Item {
    id: transcript

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property ChatScreenState screen

    readonly property bool empty: !transcript.screen.hasTurns
    readonly property real columnWidth: Math.max(0, Math.min(740, width - 56))

    function openFailover() {
        if (transcript.nav.chatPage !== "botFailover")
            transcript.nav.chatPage = "botFailover"
    }

    // The last turn's text changed since the last frame: the end of the list is brought into view
    // once, when the frame has laid out its rows and before it is drawn, however many pieces
    // arrived in between.
    property bool followPending: false

    // Whether the list keeps its end in view: from its first view and after each follow until
    // the user scrolls it. Rows laid out later than the follow (a reply's blocks arrive over a
    // few frames, rows out of view have estimated heights) and a new height of the list then
    // bring the end into view again.
    property bool pinnedToEnd: true

    function follow() {
        transcript.followPending = false
        if (transcript.empty || turnList.height <= 0)
            return
        transcript.pinnedToEnd = true
        turnList.positionViewAtEnd()
    }

    function keepEnd() {
        if (transcript.pinnedToEnd && !transcript.empty)
            transcript.requestFollow()
    }

    function requestFollow() {
        transcript.followPending = true
        // The reply's row may be out of view and ask for no frame of its own. (Asked again while
        // pending: the first request may have come before the screen was in a window.)
        transcript.Window.window?.update()
    }

    Connections {
        target: transcript.screen
        function onFollowRequested() {
            transcript.requestFollow()
        }
    }

    // The screen is made anew each time Chat is shown: it opens on the newest turn.
    Component.onCompleted: {
        if (!transcript.empty)
            transcript.requestFollow()
    }

    Connections {
        target: transcript.Window.window
        enabled: transcript.followPending
        function onAfterAnimating() {
            transcript.follow()
        }
    }

    Flickable {
        id: emptyState
        objectName: "chat.empty"
        visible: transcript.empty
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height - 24, 340)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: emptyState.contentHeight > emptyState.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            x: 28
            width: emptyState.width - 56
            anchors.verticalCenter: parent.verticalCenter
            spacing: 18

            Column {
                width: parent.width
                spacing: 6

                Text {
                    objectName: "chat.empty.title"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "What do you want to ask?"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: CVFont.tracked(CVFont.sans(24, Font.DemiBold), -0.5)
                    color: MacTheme.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "chat.empty.subtitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Start now on Corvane Free. Connect plans and keys whenever you like."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: CVFont.sans(13, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }

            // The plans found on this computer, until the user puts the card away.
            MacPlansCard {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, implicitWidth)
                visible: transcript.workspace.showsFirstLaunchPlansCard
                workspace: transcript.workspace
                nav: transcript.nav
            }
        }
    }

    ListView {
        id: turnList
        objectName: "chat.transcript"
        visible: !transcript.empty
        anchors.fill: parent
        model: transcript.screen.turns
        spacing: 20
        topMargin: 24
        bottomMargin: 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Whole-pixel positions: a follow moves the rows once, and text is not drawn between pixels.
        pixelAligned: true
        // Rows just outside the view are kept ready, so scrolling back does not rebuild them.
        cacheBuffer: 600
        onHeightChanged: transcript.keepEnd()
        onContentHeightChanged: transcript.keepEnd()
        onMovementStarted: transcript.pinnedToEnd = false
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
            onPressedChanged: {
                if (pressed)
                    transcript.pinnedToEnd = false
            }
        }

        delegate: Item {
            id: turn

            required property int index
            required property string turnID
            required property bool isUser
            // The row's data. The text is read from it only where it is needed once (a prompt,
            // a context-menu action): a streaming reply's text goes from the model straight to
            // its markdown view, outside the script engine.
            required property var model
            required property var receipt
            required property bool isStreaming
            required property bool failed
            required property bool stopped
            required property string failureText

            readonly property bool hasReceipt: receipt !== undefined && receipt !== null

            objectName: "chat.turn." + index
            width: ListView.view.width
            height: body.height

            Loader {
                id: body
                x: Math.round((turn.width - transcript.columnWidth) / 2)
                width: transcript.columnWidth
                sourceComponent: turn.isUser ? userTurn : replyTurn
            }

            Component {
                id: userTurn

                Item {
                    id: prompt
                    objectName: "chat.prompt"
                    implicitHeight: bubble.height

                    // Each of these is a layout of the whole prompt: its longest line for the
                    // bubble's width, complex shaping, and a second pass for the line spacing. A
                    // prompt of tens of thousands of characters is shown at the bubble's full
                    // width, unshaped and without the extra spacing, as the composer lays out a
                    // long draft, so showing it costs one layout instead of seconds. Read from the
                    // row: the text view measures its longest line once anything asks for it.
                    readonly property bool longText: turn.model.text.length >= MacMarkdown.plainLayoutFrom

                    Rectangle {
                        id: bubble
                        objectName: "chat.prompt.bubble"
                        anchors.right: parent.right
                        width: prompt.longText ? parent.width - 133.2
                                           : Math.min(Math.ceil(promptText.implicitWidth) + 28, parent.width - 133.2)
                        height: promptText.height + 20
                        radius: 12
                        color: MacTheme.panel
                        border.width: 1
                        border.color: MacTheme.rule

                        TextEdit {
                            id: promptText
                            objectName: "chat.prompt.text"
                            x: 14
                            y: 10
                            width: bubble.width - 28
                            text: turn.model.text
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            readOnly: true
                            selectByMouse: true
                            font: {
                                const face = CVFont.sans(13.5, Font.Normal)
                                face.preferShaping = !prompt.longText
                                return face
                            }
                            color: MacTheme.ink
                            selectionColor: MacTheme.accentSoft
                            selectedTextColor: MacTheme.ink
                            Component.onCompleted: if (!prompt.longText) MacMarkdown.setLineSpacing(textDocument, 3.5)
                            onTextChanged: if (!prompt.longText) MacMarkdown.setLineSpacing(textDocument, 3.5)
                        }
                    }
                }
            }

            Component {
                id: replyTurn

                Column {
                    objectName: "chat.reply"
                    spacing: 8

                    Row {
                        objectName: "chat.reply.failover"
                        visible: turn.hasReceipt && turn.receipt.failedOver
                        spacing: 8

                        MacFailoverChip {
                            text: "Failover used"
                            trigger: transcript.openFailover
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "chat.reply.continuedOn"
                            text: turn.hasReceipt ? "Continued on " + turn.receipt.providerTitle + "." : ""
                            textFormat: Text.PlainText
                            font: CVFont.sans(11.5, Font.Normal)
                            color: MacTheme.inkMuted
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }

                    Rectangle {
                        id: card
                        objectName: "chat.reply.card"
                        width: parent.width
                        height: cardContent.height + 28
                        radius: 14
                        color: MacTheme.panel
                        border.width: 1
                        border.color: MacTheme.rule

                        readonly property bool waiting: answer.empty && turn.isStreaming

                        Item {
                            id: cardContent
                            x: 16
                            y: 14
                            width: card.width - 32
                            height: card.waiting ? spinner.height
                                                 : failure.visible ? failure.y + failure.height : answer.height

                            ChatSpinner {
                                id: spinner
                                objectName: "chat.reply.spinner"
                                visible: card.waiting
                            }
                            MacMarkdownBlocksView {
                                id: answer
                                objectName: "chat.reply.text"
                                visible: !card.waiting
                                width: parent.width
                                textSource: transcript.screen.turns.index(turn.index, 0)
                                textRole: "text"
                                textColor: turn.failed && turn.failureText === "" ? MacTheme.danger
                                                                                  : MacTheme.inkSoft
                            }
                            // A reply cut by an error keeps what arrived; the error's sentence
                            // follows it.
                            Text {
                                id: failure
                                objectName: "chat.reply.failure"
                                visible: !card.waiting && turn.failureText !== ""
                                y: answer.height + 10
                                width: parent.width
                                text: turn.failureText
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: CVFont.sans(13.5, Font.Normal)
                                color: MacTheme.danger
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.RightButton
                            onClicked: mouse => {
                                if (transcript.screen.canSendToLinkedSession(turn.model.text))
                                    contextMenu.popup()
                            }
                        }

                        Menu {
                            id: contextMenu
                            objectName: "chat.reply.menu"

                            MenuItem {
                                objectName: "chat.reply.sendToLinked"
                                text: "Send to linked session"
                                onTriggered: transcript.screen.sendToLinkedSession(turn.model.text)
                            }
                        }
                    }

                    Row {
                        objectName: "chat.reply.stopped"
                        visible: turn.stopped
                        spacing: 5

                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Stopped"

                        SymbolIcon {
                            name: "stop.circle"
                            size: 11.5
                            color: MacTheme.inkMuted
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: "Stopped"
                            textFormat: Text.PlainText
                            font: CVFont.sans(11.5, Font.Normal)
                            color: MacTheme.inkMuted
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }

                    Row {
                        objectName: "chat.reply.receipt"
                        visible: turn.hasReceipt
                        spacing: 8

                        MacCostBadge {
                            kind: turn.hasReceipt ? turn.receipt.sourceKind : "freeCloud"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Loader {
                            active: turn.hasReceipt
                            anchors.verticalCenter: parent.verticalCenter
                            sourceComponent: MacReceiptPill {
                                receipt: turn.receipt
                                selected: transcript.screen.selectedReceiptKey === turn.receipt.id
                                trigger: () => transcript.screen.selectReceipt(turn.receipt.id)
                            }
                        }
                    }
                }
            }
        }
    }
}

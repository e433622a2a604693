// The conversation between the control bar and the composer: the empty state before the first
// message, then the workspace's turns, prompts on the right and replies on the left with their
// failover note, stop mark, cost badge and receipt pill. A turn is one row of the list, or one row
// per piece when its text is long (see TranscriptRows); rows are created only while they are in
// view. The list follows the last turn's text down to its end.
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

    // The rounded box of a prompt or reply. A row that holds a piece of a turn shows its share of
    // the box: the top of the first piece, the sides of the middle ones, the bottom of the last.
    component Share: Item {
        id: share

        property real radius
        property bool hasTop: true
        property bool hasBottom: true

        clip: !(hasTop && hasBottom)

        Rectangle {
            readonly property real over: share.radius + 1

            y: share.hasTop ? 0 : -over
            width: parent.width
            height: parent.height + (share.hasTop ? 0 : over) + (share.hasBottom ? 0 : over)
            radius: share.radius
            color: MacTheme.panel
            border.width: 1
            border.color: MacTheme.rule
        }
    }

    function openFailover() {
        if (transcript.nav.chatPage !== "botFailover")
            transcript.nav.chatPage = "botFailover"
    }

    // When the list brings its end into view: asked for by a new last text, the screen's first
    // showing and a new height of the list, done in the next frame once its rows are laid out,
    // and repeated for the content height changes that positioning brings, a few frames at most.
    TranscriptFollow {
        id: follow
    }

    // Page Up and Page Down, Ctrl+Home and Ctrl+End from anywhere on the screen, the arrows and
    // Home and End while the list has the focus; the list's focus mark.
    TranscriptKeys {
        id: scrollKeys
        view: turnList
        follow: follow
    }

    /// The transcript's keys, for the rest of the screen to hand its keys to.
    readonly property alias keys: scrollKeys

    // A follow waits for its next frame; a follow is under way (until it has settled).
    readonly property bool followPending: follow.pending
    readonly property bool following: follow.framesLeft > 0

    function followNow() {
        if (follow.takeFrame() && !transcript.empty && turnList.height > 0)
            turnList.positionViewAtEnd()
        // The next frame lays out the rows this one made and tells whether the list has settled.
        if (follow.framesLeft > 0)
            transcript.Window.window?.update()
    }

    Connections {
        target: transcript.screen
        function onFollowRequested() {
            follow.request()
        }
    }

    // The screen is made anew each time Chat is shown: it opens on the newest turn.
    Component.onCompleted: {
        if (!transcript.empty)
            follow.request()
    }

    // The reply's row may be out of view and ask for no frame of its own. A follow asked for
    // before the screen was in a window asks again once it is.
    Connections {
        target: follow
        function onPendingChanged() {
            if (follow.pending)
                transcript.Window.window?.update()
        }
    }
    Window.onWindowChanged: {
        if (follow.pending)
            transcript.Window.window?.update()
    }

    Connections {
        target: transcript.Window.window
        enabled: follow.framesLeft > 0
        function onAfterAnimating() {
            transcript.followNow()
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

    MacListView {
        id: turnList
        objectName: "chat.transcript"
        visible: !transcript.empty
        anchors.fill: parent
        // One row per turn, or per piece of a long turn: the list makes only the rows in view.
        model: transcript.screen.rows
        topMargin: 24
        bottomMargin: 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Whole-pixel positions: a follow moves the rows once, and text is not drawn between pixels.
        pixelAligned: true
        // Rows just outside the view are kept ready, so scrolling back does not rebuild them.
        cacheBuffer: 600
        onHeightChanged: follow.resized()
        onContentHeightChanged: follow.contentChanged()
        onMovementStarted: follow.release()
        // No row is current and nothing follows one. A list keeps its current row made and moves
        // its highlight (an empty item when none is given) towards it at a bounded speed: with
        // the first row current, a scroll far from it in a long chat left that move running for
        // minutes, a frame each time.
        currentIndex: -1
        highlightFollowsCurrentItem: false
        // A Tab stop of its own, scrolled by keys, not by moving a current row.
        activeFocusOnTab: true
        keyNavigationEnabled: false
        Keys.onPressed: event => {
            if (scrollKeys.press(event.key, event.modifiers))
                event.accepted = true
        }
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
            onPressedChanged: {
                if (pressed)
                    follow.release()
            }
        }

        delegate: Item {
            id: turn

            required property int index
            // The turn the row shows, and which of its pieces.
            required property int turnIndex
            required property int part
            required property bool firstPart
            required property bool lastPart
            // Where the piece goes on with the pieces around it (see TranscriptRows).
            required property bool codeAbove
            required property bool codeBelow
            required property int listStart
            required property bool isUser
            // The row's data. The turn's whole text is read from it only where it is needed
            // once (a context-menu action): a streaming reply's piece goes from the model straight
            // to its markdown view, outside the script engine.
            required property var model
            required property var receipt
            required property bool isStreaming
            required property bool failed
            required property bool stopped
            required property string failureText

            readonly property bool hasReceipt: receipt !== undefined && receipt !== null
            // The whole turn in this row.
            readonly property bool whole: firstPart && lastPart
            // Turns are 20 apart; the pieces of one turn meet.
            readonly property real gap: firstPart && turnIndex > 0 ? 20 : 0

            objectName: part === 0 ? "chat.turn." + turnIndex : "chat.turn." + turnIndex + "." + part
            width: ListView.view.width
            height: gap + body.height

            Loader {
                id: body
                y: turn.gap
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

                    Share {
                        id: bubble
                        objectName: "chat.prompt.bubble"
                        anchors.right: parent.right
                        // A prompt cut into pieces takes the bubble's full width, so its pieces
                        // line up; a whole one is as wide as its longest line.
                        width: turn.whole ? Math.min(Math.ceil(promptText.implicitWidth) + 28, parent.width - 133.2)
                                          : parent.width - 133.2
                        height: promptText.height + (turn.firstPart ? 10 : 0) + (turn.lastPart ? 10 : 0)
                        radius: 12
                        hasTop: turn.firstPart
                        hasBottom: turn.lastPart

                        TextEdit {
                            id: promptText
                            objectName: "chat.prompt.text"

                            // Select-all selects the whole prompt, every piece; copying it then
                            // gives the prompt exactly as it was sent.
                            readonly property bool wholeSelected: transcript.screen.wholeTurnSelected === turn.turnIndex

                            x: 14
                            y: turn.firstPart ? 10 : 0
                            width: bubble.width - 28
                            text: turn.model.piece
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            readOnly: true
                            selectByMouse: true
                            font: CVFont.sans(13.5, Font.Normal)
                            color: MacTheme.ink
                            selectionColor: MacTheme.accentSoft
                            selectedTextColor: MacTheme.ink
                            Component.onCompleted: {
                                MacMarkdown.setLineSpacing(textDocument, 3.5)
                                if (wholeSelected)
                                    selectAll()
                            }
                            onTextChanged: MacMarkdown.setLineSpacing(textDocument, 3.5)
                            onWholeSelectedChanged: wholeSelected ? selectAll() : deselect()
                            // A selection of the user's own ends the whole-prompt one.
                            onSelectedTextChanged: {
                                if (wholeSelected && (selectionStart > 0 || selectionEnd < length))
                                    transcript.screen.clearWholeTurn()
                            }
                            Keys.onPressed: event => {
                                if (event.matches(StandardKey.SelectAll)) {
                                    transcript.screen.selectWholeTurn(turn.turnIndex)
                                    event.accepted = true
                                } else if (event.matches(StandardKey.Copy) && wholeSelected) {
                                    transcript.screen.copyWholeTurn()
                                    event.accepted = true
                                }
                            }
                        }
                    }
                }
            }

            Component {
                id: replyTurn

                // What only the first piece of a reply can show (the failover note, the spinner)
                // is made in that piece only, and what only the last can show (the stop mark,
                // the receipt) in the last: the pieces between are the card and its text. The
                // column leaves out a hidden loader, as it does a hidden row.
                Column {
                    objectName: "chat.reply"
                    spacing: 8

                    Loader {
                        active: turn.firstPart
                        visible: turn.firstPart && turn.hasReceipt && turn.receipt.failedOver
                        sourceComponent: Row {
                            objectName: "chat.reply.failover"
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
                    }

                    Share {
                        id: card
                        objectName: "chat.reply.card"
                        width: parent.width
                        height: cardContent.height + (turn.firstPart ? 14 : 0) + (turn.lastPart ? 14 : 0)
                        radius: 14
                        hasTop: turn.firstPart
                        hasBottom: turn.lastPart

                        readonly property bool waiting: answer.empty && turn.isStreaming

                        Item {
                            id: cardContent
                            x: 16
                            y: turn.firstPart ? 14 : 0
                            width: card.width - 32
                            height: card.waiting ? spinner.height
                                                 : failure.visible ? failure.y + failure.height : answer.height

                            // Only a reply's first piece can be empty.
                            Loader {
                                id: spinner
                                active: turn.firstPart
                                visible: card.waiting
                                sourceComponent: ChatSpinner {
                                    objectName: "chat.reply.spinner"
                                }
                            }
                            MacMarkdownBlocksView {
                                id: answer
                                objectName: "chat.reply.text"
                                visible: !card.waiting
                                width: parent.width
                                textSource: transcript.screen.rows.index(turn.index, 0)
                                textRole: "piece"
                                codeAbove: turn.codeAbove
                                codeBelow: turn.codeBelow
                                listStart: turn.listStart
                                continuedCode: below => transcript.screen.continuedCode(turn.index, below)
                                textColor: turn.failed && turn.failureText === "" ? MacTheme.danger
                                                                                  : MacTheme.inkSoft
                            }
                            // A reply cut by an error keeps what arrived; the error's sentence
                            // follows it.
                            Text {
                                id: failure
                                objectName: "chat.reply.failure"
                                visible: !card.waiting && turn.lastPart && turn.failureText !== ""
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

                        MacMenu {
                            id: contextMenu
                            objectName: "chat.reply.menu"

                            MacMenuItem {
                                objectName: "chat.reply.sendToLinked"
                                text: "Send to linked session"
                                onTriggered: transcript.screen.sendToLinkedSession(turn.model.text)
                            }
                        }
                    }

                    Loader {
                        active: turn.lastPart
                        visible: turn.lastPart && turn.stopped
                        sourceComponent: Row {
                            objectName: "chat.reply.stopped"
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
                    }

                    Loader {
                        active: turn.lastPart
                        visible: turn.lastPart && turn.hasReceipt
                        sourceComponent: Row {
                            objectName: "chat.reply.receipt"
                            spacing: 8

                            MacCostBadge {
                                // A request sent nowhere used no pool, so no pool is named.
                                visible: turn.hasReceipt && turn.receipt.promptSent
                                kind: turn.hasReceipt ? turn.receipt.sourceKind : "freeCloud"
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Loader {
                                active: turn.lastPart && turn.hasReceipt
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

    // Drawn over the list's rows, which leave its edges free.
    Item {
        anchors.fill: turnList
        visible: turnList.visible

        MacFocusMark {
            objectName: "chat.transcript.focusMark"
            shown: scrollKeys.keyboardFocus
            cornerRadius: 6
            outset: 0
        }
    }
}

import QtQuick
import QtTest
import Corvane.App
import Corvane.Design
import Corvane.TestSupport

// The router chat screen over a real workspace whose engine the test scripts: the empty state,
// every look of a reply, failover rows, receipt pills and the receipt column, the control bar,
// the composer's buttons and the consent sheet's wiring.
TestCase {
    id: testCase
    name: "ChatScreen"
    when: windowShown
    visible: true
    width: 1100
    height: 760

    Component {
        id: fixtureComponent
        ChatFixture {}
    }
    Component {
        id: viewComponent
        MacChatView {
            width: testCase.width
            height: testCase.height
        }
    }

    property var current: null

    function open(properties) {
        const chat = fixtureComponent.createObject(testCase, properties || {})
        chat.bootstrap()
        const view = viewComponent.createObject(testCase, { nav: chat.nav, workspace: chat.workspace })
        waitForItemPolished(view)
        current = { chat: chat, view: view }
        return current
    }

    // The screen goes before the models it shows.
    function cleanup() {
        if (!current)
            return
        current.view.destroy()
        wait(0)
        current.chat.destroy()
        wait(0)
        current = null
    }

    // Sends `prompt` and waits for the engine's stream.
    function send(s, prompt) {
        const before = s.chat.streams()
        verify(s.chat.workspace.submit(prompt))
        tryVerify(() => s.chat.streams() === before + 1)
    }

    function turn(s, index) {
        const list = findChild(s.view, "chat.transcript")
        tryVerify(() => list.count > index)
        list.positionViewAtIndex(index, ListView.Contain)
        waitForItemPolished(list)
        let found = null
        tryVerify(() => (found = findChild(list, "chat.turn." + index)) !== null)
        return found
    }

    function colour(c) {
        return String(c)
    }

    function test_emptyTranscriptShowsTheEmptyStateAndNoReceiptColumn() {
        const s = open()
        const title = findChild(s.view, "chat.empty.title")
        verify(title.visible)
        compare(title.text, "What do you want to ask?")
        compare(findChild(s.view, "chat.empty.subtitle").text,
                "Start now on Corvane Free. Connect plans and keys whenever you like.")
        compare(findChild(s.view, "receipt.column"), null)
        verify(!findChild(s.view, "chat.transcript").visible)

        // The first turn brings the column, with its empty text until a receipt arrives.
        send(s, "Hello")
        tryVerify(() => findChild(s.view, "receipt.column") !== null)
        verify(findChild(s.view, "receipt.column.empty").visible)
        compare(findChild(s.view, "receipt.column.emptyText").text, "Send a message and its honest receipt prints here.")
        verify(!title.visible)
    }

    function test_replyLooks_data() {
        return [
            { tag: "waiting for its first text", script: chat => {}, spinner: true },
            { tag: "streaming", script: chat => chat.delta("Hel"), text: "Hel" },
            { tag: "answered", script: chat => { chat.delta("Hello"); chat.done({}) }, text: "Hello", receipt: true },
            { tag: "stopped with text", script: (chat, ws) => {
                chat.delta("Half")
                tryVerify(() => chat.lastText() === "Half")
                ws.stopReply()
            }, text: "Half", mark: true },
            { tag: "stopped before text", script: (chat, ws) => ws.stopReply(), text: "Stopped.", danger: true },
            { tag: "failed with receipt", script: chat => chat.fail("Corvane Free could not answer this time.", { pool: "freeCloud" }),
              text: "Corvane Free could not answer this time.", danger: true, receipt: true },
            { tag: "failed without receipt", script: chat => chat.fail("", {}),
              text: "Corvane Free is temporarily unavailable.", danger: true },
            { tag: "empty finished reply", script: chat => chat.done({}), text: "", receipt: true },
        ]
    }

    function test_replyLooks(data) {
        const s = open()
        send(s, "Question")
        data.script(s.chat, s.chat.workspace)
        if (!data.spinner && data.tag !== "streaming")
            verify(s.chat.settle())
        const reply = turn(s, 1)
        const spinner = findChild(reply, "chat.reply.spinner")
        const text = findChild(reply, "chat.reply.text")
        tryCompare(spinner, "visible", data.spinner === true)
        if (data.spinner) {
            verify(!text.visible)
        } else {
            tryCompare(text, "text", data.text)
            verify(text.visible)
            compare(colour(text.textColor), colour(data.danger ? MacTheme.danger : MacTheme.inkSoft))
        }
        tryCompare(findChild(reply, "chat.reply.stopped"), "visible", data.mark === true)
        tryCompare(findChild(reply, "chat.reply.receipt"), "visible", data.receipt === true)
        verify(!findChild(reply, "chat.reply.failover").visible)
        verify(findChild(reply, "chat.reply.card").visible)
    }

    function test_failoverRowSitsAboveTheCardAndOpensTheFailoverPage() {
        const s = open()
        send(s, "Question")
        s.chat.delta("Answer")
        s.chat.done({ failedOver: true, provider: "groq", pool: "byokFree" })
        verify(s.chat.settle())
        const reply = turn(s, 1)
        const row = findChild(reply, "chat.reply.failover")
        tryCompare(row, "visible", true)
        compare(findChild(reply, "chat.reply.continuedOn").text, "Continued on Groq.")
        verify(row.y + row.height <= findChild(reply, "chat.reply.card").y)
        compare(s.chat.nav.chatPage, "chat")
        mouseClick(findChild(row, "chat.failover.chip"))
        compare(s.chat.nav.chatPage, "botFailover")
    }

    function test_modelTextShowsLiterallyWherePlain() {
        const s = open()
        const raw = "<img src=x> <b>bold</b> **stars**"
        send(s, raw)
        s.chat.done({})
        verify(s.chat.settle())
        const prompt = findChild(turn(s, 0), "chat.prompt.text")
        compare(prompt.textFormat, TextEdit.PlainText)
        compare(prompt.getText(0, prompt.length), raw)
        // The caption under the receipt is the prompt as typed.
        tryCompare(findChild(s.view, "receipt.column.caption"), "text", raw)
    }

    function test_pillLabels_data() {
        return [
            { tag: "free pool", receipt: { pool: "freeCloud", provider: "kilo", latency: 842, cost: "0" },
              label: "Show receipt for this reply. ● Corvane Free · 842ms · $0.0000", pool: "Corvane Free", free: true },
            { tag: "own Groq key, free tier", receipt: { pool: "byokFree", provider: "groq", latency: 0, cost: "0" },
              label: "Show receipt for this reply. ● Groq Free · 0ms · $0.0000", pool: "Groq Free", free: true },
            { tag: "own OpenAI key, paid", receipt: { pool: "byokPaid", provider: "openai", latency: 12345, cost: "0.01234" },
              label: "Show receipt for this reply. ● OpenAI Direct · 12345ms · $0.0123", pool: "OpenAI Direct", free: false },
            { tag: "no pool source", receipt: { pool: "none", provider: "groq", latency: 5, cost: "0.00001" },
              label: "Show receipt for this reply. ● Corvane Free · 5ms · $0.0000", pool: "Corvane Free", free: false },
        ]
    }

    function test_pillLabels(data) {
        const s = open()
        send(s, "Question")
        s.chat.done(data.receipt)
        verify(s.chat.settle())
        const pill = findChild(turn(s, 1), "receipt.pill")
        verify(pill)
        compare(pill.Accessible.name, data.label)
        compare(findChild(pill, "receipt.pill.pool").text, data.pool)
        compare(colour(findChild(pill, "receipt.pill.dot").color), colour(data.free ? MacTheme.free : MacTheme.inkMuted))
        compare(colour(findChild(pill, "receipt.pill.cost").color), colour(data.free ? MacTheme.freeInk : MacTheme.ink))
    }

    function test_newestPillIsRaisedUntilAnotherIsClicked() {
        const s = open()
        send(s, "First question")
        s.chat.done({ id: "rcpt_01JFIRST0000000000000000" })
        verify(s.chat.settle())
        send(s, "Second question")
        s.chat.done({ id: "rcpt_01JSECOND000000000000000" })
        verify(s.chat.settle())
        const first = findChild(turn(s, 1), "receipt.pill")
        const second = findChild(turn(s, 3), "receipt.pill")
        verify(!first.selected)
        verify(second.selected)
        compare(colour(findChild(second, "receipt.pill.face").color), colour(MacTheme.raised))
        compare(findChild(s.view, "receipt.column.caption").text, "Second question")

        mouseClick(first)
        compare(s.chat.workspace.selectedReceiptID, "rcpt_01JFIRST0000000000000000")
        verify(first.selected)
        verify(!second.selected)
        compare(colour(findChild(first, "receipt.pill.face").color), colour(MacTheme.raised))
        compare(colour(findChild(second, "receipt.pill.face").color), colour(MacTheme.panel))
        tryCompare(findChild(s.view, "receipt.column.caption"), "text", "First question")
        // Clicking it again changes nothing.
        mouseClick(first)
        verify(first.selected)
    }

    function test_controlBarFollowsTheWorkspace() {
        const s = open({ botState: '{"activeBotID":"bot.gone","disabledSteps":{}}' })
        const failover = findChild(s.view, "chat.failover")
        compare(failover.text, "Corvane Auto · Failover")

        // A route mode the bar does not offer selects no segment; a click replaces it.
        s.chat.workspace.routeMode = "manual"
        for (const id of ["chat.mode.autoSave", "chat.mode.fast", "chat.mode.best"])
            verify(!findChild(s.view, id).isSelected, id)
        mouseClick(findChild(s.view, "chat.mode.fast"))
        compare(s.chat.workspace.routeMode, "fast")
        verify(findChild(s.view, "chat.mode.fast").isSelected)
        s.chat.workspace.routeMode = "best"
        verify(findChild(s.view, "chat.mode.best").isSelected)

        const privateOnly = findChild(s.view, "chat.private")
        mouseClick(privateOnly)
        verify(s.chat.workspace.privateOnly)
        s.chat.workspace.privateOnly = false
        verify(!privateOnly.isOn)
        mouseClick(findChild(s.view, "chat.orchestrate"))
        verify(s.chat.workspace.smartOrchestrate)

        mouseClick(failover)
        compare(s.chat.nav.chatPage, "botFailover")
    }

    function test_stopAndSendFollowTheSend() {
        const s = open()
        const barStop = findChild(s.view, "chat.stop")
        const sendButton = findChild(s.view, "chat.send")
        const composerStop = findChild(s.view, "chat.composer.stop")
        verify(!barStop.enabled)
        verify(sendButton.visible)
        verify(!sendButton.enabled)
        compare(findChild(s.view, "chat.send.face").opacity, 0.45)
        verify(!composerStop.visible)

        const editor = findChild(s.view, "chat.composer")
        editor.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        verify(sendButton.enabled)
        compare(findChild(s.view, "chat.send.face").opacity, 1)
        mouseClick(sendButton)
        tryVerify(() => s.chat.streams() === 1)
        compare(editor.text, "")
        verify(barStop.enabled)
        verify(!sendButton.visible)
        verify(composerStop.visible)

        mouseClick(composerStop)
        verify(s.chat.settle())
        verify(s.chat.dropped())
        verify(!barStop.enabled)
        verify(sendButton.visible)
    }

    function test_returnSendsAndShiftReturnBreaksTheLine() {
        const s = open()
        const editor = findChild(s.view, "chat.composer")
        tryVerify(() => editor.activeFocus)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        editor.cursorPosition = 1
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(editor.text, "a\nb")
        compare(editor.cursorPosition, 2)
        keyClick(Qt.Key_Return)
        tryVerify(() => s.chat.streams() === 1)
        compare(editor.text, "")
        verify(editor.activeFocus)
        // While the reply streams Return does nothing, not even a line break.
        keyClick(Qt.Key_C)
        keyClick(Qt.Key_Return)
        compare(editor.text, "c")
        compare(s.chat.streams(), 1)
    }

    function test_editorGrowsToSixLinesThenScrolls() {
        const s = open()
        const editor = findChild(s.view, "chat.composer")
        const scroll = findChild(s.view, "chat.composer.scroll")
        const oneLine = scroll.height
        verify(oneLine > 0)
        s.view.screen.draft = "1\n2\n3"
        tryVerify(() => Math.abs(scroll.height - editor.implicitHeight) < 0.5)
        verify(scroll.height > oneLine * 2.5)
        s.view.screen.draft = "1\n2\n3\n4\n5\n6"
        tryVerify(() => Math.abs(scroll.height - editor.implicitHeight) < 0.5)
        const six = scroll.height
        verify(six > oneLine * 5.5)
        s.view.screen.draft = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10"
        tryVerify(() => editor.implicitHeight > six * 1.5)
        wait(20)
        compare(scroll.height, six)
        verify(scroll.contentHeight > scroll.height)
    }



    function test_pickerOpensFromTheWorkspaceFiltersAndClosesOnEscape() {
        const s = open()
        s.chat.workspace.showAllModels = true
        let picker = null
        tryVerify(() => (picker = findChild(s.view, "models.picker")) !== null && picker.visible)
        const list = findChild(picker, "models.list")
        tryVerify(() => list.visible && list.count > 0)
        const search = findChild(picker, "models.search")
        search.forceActiveFocus()
        search.text = "no model is called this"
        tryVerify(() => findChild(picker, "models.empty").visible)
        compare(findChild(picker, "models.empty").text, "No model matches that search.")
        search.text = ""
        tryVerify(() => list.visible && list.count > 0)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !s.chat.workspace.showAllModels)
    }
}

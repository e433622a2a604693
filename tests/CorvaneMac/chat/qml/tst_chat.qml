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
        // The control bar places its controls in a polish of its own.
        waitForItemPolished(findChild(view, "chat.controls"))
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
            { tag: "failed after text", script: chat => {
                chat.delta("Half an answer")
                tryVerify(() => chat.lastText() === "Half an answer")
                chat.fail("The response stopped. You can continue with another model.", { pool: "freeCloud" })
            }, text: "Half an answer", failure: "The response stopped. You can continue with another model.",
              receipt: true },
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
        const failure = findChild(reply, "chat.reply.failure")
        tryCompare(failure, "visible", data.failure !== undefined)
        if (data.failure !== undefined) {
            compare(failure.text, data.failure)
            compare(colour(failure.color), colour(MacTheme.danger))
            verify(failure.mapToItem(reply, 0, 0).y >= text.mapToItem(reply, 0, text.height).y)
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
            // A request that reached no model names no pool and shows no cost, in neutral colours,
            // whatever pool its receipt stores.
            { tag: "cooldown skip", receipt: { pool: "freeCloud", provider: "kilo", latency: 29, cost: "0", unreached: "cooldown" },
              label: "Show receipt for this reply. ● No model reached · 29ms", pool: "No model reached", free: false, noCost: true },
            { tag: "local model missing", receipt: { pool: "none", provider: "ollama", latency: 29, cost: "0", unreached: "missing" },
              label: "Show receipt for this reply. ● No model reached · 29ms", pool: "No model reached", free: false, noCost: true },
            { tag: "egress refusal", receipt: { pool: "byokFree", provider: "groq", latency: 3, cost: "0", unreached: "egress" },
              label: "Show receipt for this reply. ● No model reached · 3ms", pool: "No model reached", free: false, noCost: true },
            // One sent but refused names where it went, with no cost, in neutral colours.
            { tag: "key rejected with 401", receipt: { pool: "byokPaid", provider: "openai", latency: 41, cost: "0", refused: 401 },
              label: "Show receipt for this reply. ● OpenAI Direct · 41ms", pool: "OpenAI Direct", free: false, noCost: true },
            { tag: "free pool rate-limited", receipt: { pool: "freeCloud", provider: "kilo", latency: 7, cost: "0", refused: 429 },
              label: "Show receipt for this reply. ● Corvane Free · 7ms", pool: "Corvane Free", free: false, noCost: true },
        ]
    }

    function test_pillLabels(data) {
        const s = open()
        send(s, "Question")
        if (data.receipt.unreached || data.receipt.refused)
            s.chat.fail("No model answered.", data.receipt)
        else
            s.chat.done(data.receipt)
        verify(s.chat.settle())
        const pill = findChild(turn(s, 1), "receipt.pill")
        verify(pill)
        compare(pill.Accessible.name, data.label)
        compare(findChild(pill, "receipt.pill.pool").text, data.pool)
        compare(colour(findChild(pill, "receipt.pill.dot").color), colour(data.free ? MacTheme.free : MacTheme.inkMuted))
        const cost = findChild(pill, "receipt.pill.cost")
        compare(cost.visible, !data.noCost)
        if (!data.noCost)
            compare(colour(cost.color), colour(data.free ? MacTheme.freeInk : MacTheme.ink))
        // The cost-source badge beside the pill names a pool too: wherever the prompt was sent.
        const badge = findChild(turn(s, 1), "chat.reply.receipt").children[0]
        verify(badge.objectName.startsWith("badge."))
        compare(badge.visible, data.pool !== "No model reached")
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

    // Whether the bottom of `item` lies inside the transcript's view.
    function endInView(list, item) {
        const bottom = item.mapToItem(list, 0, item.height).y
        return bottom > 0 && bottom <= list.height + 1
    }

    function lastReceiptRow(list) {
        const row = findChild(list, "chat.turn." + (list.count - 1))
        return row ? findChild(row, "chat.reply.receipt") : null
    }

    function test_aFinishedLongReplyAndReturningToChatShowTheNewestReceipt() {
        const s = open()
        let answer = ""
        for (let i = 0; i < 40; ++i)
            answer += "Paragraph " + i + " of a long answer about the ledger and its receipts.\n\n"
        for (let i = 0; i < 3; ++i) {
            send(s, "Question " + i)
            s.chat.delta(answer)
            s.chat.done({ id: "rcpt_01JLONG" + i + "00000000000000000" })
            verify(s.chat.settle())
            const list = findChild(s.view, "chat.transcript")
            // The receipt row comes after the text: the transcript brings it into view too.
            tryVerify(() => lastReceiptRow(list) !== null && lastReceiptRow(list).visible
                      && endInView(list, lastReceiptRow(list)), 3000, "reply " + i)
        }
        // Another section, then Chat again: the screen is made anew and opens on the newest turn.
        s.view.destroy()
        wait(0)
        s.view = viewComponent.createObject(testCase, { nav: s.chat.nav, workspace: s.chat.workspace })
        const list = findChild(s.view, "chat.transcript")
        tryVerify(() => list.count === 6)
        tryVerify(() => lastReceiptRow(list) !== null && endInView(list, lastReceiptRow(list)))
        verify(list.contentY > 0)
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
        compare(s.view.screen.draft, "a\nb")
        // Over a selection, made either way, the break replaces it.
        editor.select(3, 1)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(editor.text, "a\n")
        compare(editor.cursorPosition, 2)
        compare(s.view.screen.draft, "a\n")
        keyClick(Qt.Key_B)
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



    // The picker, opened as the chip and the menu command open it.
    function openPicker(s) {
        s.chat.workspace.showAllModels = true
        let picker = null
        tryVerify(() => (picker = findChild(s.view, "models.picker")) !== null && picker.visible)
        return picker
    }

    // The delegate of the row `id`, scrolled into view.
    function pickerRow(picker, id) {
        const list = findChild(picker, "models.list")
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            let row = null
            tryVerify(() => (row = list.itemAtIndex(i)) !== null)
            if (row.rowID === id)
                return row
        }
        return null
    }

    // The rows of the list in order, and the headings shown above the groups.
    function pickerContent(picker) {
        const list = findChild(picker, "models.list")
        const content = { rows: [], headings: [] }
        if (!list.visible)
            return content
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            let row = null
            tryVerify(() => (row = list.itemAtIndex(i)) !== null)
            content.rows.push(row.rowID)
            // The first row of each group carries the group's heading.
            const heading = findChild(row, "models.group." + row.group)
            if (heading.visible)
                content.headings.push(heading.text)
        }
        return content
    }

    function test_pickerOpensFromTheWorkspaceFiltersAndClosesOnEscape() {
        const s = open()
        const picker = openPicker(s)
        const list = findChild(picker, "models.list")
        tryVerify(() => list.visible && list.count > 0)
        const search = findChild(picker, "models.search")
        tryVerify(() => search.activeFocus)
        search.text = "no model is called this"
        tryVerify(() => findChild(picker, "models.empty").visible)
        compare(findChild(picker, "models.empty").text, "No model matches that search.")
        search.text = ""
        tryVerify(() => list.visible && list.count > 0)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !s.chat.workspace.showAllModels)
    }

    // Down moves from the search into the rows, Down again to the second row, Return chooses it;
    // the popover's top stays where it opened while a search empties the list.
    function test_pickerByKeyboard() {
        const s = open()
        s.chat.seedModels()
        let picker = openPicker(s)
        const list = findChild(picker, "models.list")
        tryVerify(() => list.visible && list.count > 1)
        const search = findChild(picker, "models.search")
        tryVerify(() => search.activeFocus)
        const popover = findChild(s.view, "models.popover")
        tryVerify(() => popover.opened)
        const top = popover.y
        search.text = "no model is called this"
        tryVerify(() => findChild(picker, "models.empty").visible)
        waitForItemPolished(picker)
        compare(popover.y, top)
        search.text = ""
        tryVerify(() => list.visible && list.count > 1)
        compare(list.currentIndex, -1)

        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 0)
        verify(list.activeFocus)
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 1)
        const second = list.itemAtIndex(1).rowID
        compare(second, "openrouter:qwen/qwen3")
        keyClick(Qt.Key_Return)
        tryVerify(() => !s.chat.workspace.showAllModels)
        picker = openPicker(s)
        tryVerify(() => pickerRow(picker, second).active)

        // Up from the first row goes back to the search; Return there chooses nothing.
        const again = findChild(picker, "models.list")
        tryVerify(() => again.count > 1)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Up)
        verify(findChild(picker, "models.search").activeFocus)
        keyClick(Qt.Key_Return)
        verify(s.chat.workspace.showAllModels)
    }

    function test_pickerGroupsAndSearch_data() {
        const every = ["Your plans", "One-click", "Your keys", "On this computer", "Included"]
        const freeRows = ["plan:plan.claude", "openrouter:qwen/qwen3", "groq:llama-x", "local:apple", "builtin.free"]
        return [
            { tag: "every group in order", query: "", headings: every,
              rows: ["plan:plan.claude", "openrouter:qwen/qwen3", "groq:llama-x", "openai:gpt-5", "openai:openai/frontier",
                     "anthropic:anthropic/claude", "local:apple", "builtin.free"] },
            { tag: "fr keeps every free row and the names holding it", query: "fr", headings: every,
              rows: ["plan:plan.claude", "openrouter:qwen/qwen3", "groq:llama-x", "openai:openai/frontier", "local:apple",
                     "builtin.free"] },
            { tag: "FREE in capitals with spaces around filters as free", query: "  FREE \n", headings: every, rows: freeRows },
            { tag: "free", query: "free", headings: every, rows: freeRows },
            { tag: "a search matching one group", query: "apple", headings: ["On this computer"], rows: ["local:apple"] },
            { tag: "no match: the one line and no headings", query: "no model is called this", headings: [], rows: [] },
        ]
    }

    function test_pickerGroupsAndSearch(data) {
        const s = open()
        s.chat.seedModels()
        const picker = openPicker(s)
        findChild(picker, "models.search").text = data.query
        const empty = findChild(picker, "models.empty")
        tryCompare(empty, "visible", data.rows.length === 0)
        const content = pickerContent(picker)
        compare(content.rows, data.rows)
        compare(content.headings, data.headings)
        verify(findChild(picker, "models.list").visible === (data.rows.length > 0))
    }

    function test_pickerChoices_data() {
        return [
            { tag: "the free pool without consent raises the consent sheet", consent: false, row: "builtin.free",
              check: s => {
                  tryVerify(() => findChild(s.view, "chat.consent").opened)
                  verify(s.chat.workspace.consentPromptPresented)
              } },
            { tag: "a source not connected opens Discover searched by its provider", row: "anthropic:anthropic/claude",
              check: s => {
                  compare(s.chat.nav.section, "discover")
                  compare(s.chat.workspace.discoverQuery, "Anthropic")
              } },
            { tag: "an engine on this computer turns offline mode on", row: "local:apple",
              check: s => {
                  verify(s.chat.workspace.offlineMode)
                  tryCompare(findChild(s.view, "chat.models.route"), "text", "On-device")
              } },
        ]
    }

    function test_pickerChoices(data) {
        const s = open({ consent: data.consent !== false })
        s.chat.seedModels()
        const picker = openPicker(s)
        const row = pickerRow(picker, data.row)
        verify(row)
        mouseClick(findChild(row, "models.row." + data.row))
        tryVerify(() => !s.chat.workspace.showAllModels)
        tryVerify(() => !findChild(s.view, "models.popover").visible)
        data.check(s)
    }

    function test_revokeShowsOnTheFreeRowWithConsentAndChoosesNothing() {
        const s = open()
        s.chat.seedModels()
        s.chat.workspace.offlineMode = true
        const picker = openPicker(s)
        let shown = []
        for (const id of pickerContent(picker).rows) {
            if (findChild(pickerRow(picker, id), "models.revoke").visible)
                shown.push(id)
        }
        compare(shown, ["builtin.free"])
        const revoke = findChild(pickerRow(picker, "builtin.free"), "models.revoke")
        compare(revoke.Accessible.name, "Revoke Corvane Free consent")
        mouseClick(revoke)
        tryVerify(() => !s.chat.workspace.hasFreeCloudConsent)
        tryVerify(() => !revoke.visible)
        // The picker stays open and the route is untouched: no consent sheet, still offline.
        verify(s.chat.workspace.showAllModels)
        verify(picker.visible)
        verify(s.chat.workspace.offlineMode)
        verify(!s.chat.workspace.consentPromptPresented)
    }

    function test_revokeIsAbsentWithoutConsent() {
        const s = open({ consent: false })
        const picker = openPicker(s)
        verify(!findChild(pickerRow(picker, "builtin.free"), "models.revoke").visible)
    }

    // Counts the items named `name` under `item`.
    function countNamed(item, name) {
        let count = item.objectName === name ? 1 : 0
        for (let i = 0; i < item.children.length; ++i)
            count += countNamed(item.children[i], name)
        return count
    }

    function test_chipThenTheMenuCommandKeepOnePopover() {
        const s = open()
        mouseClick(findChild(s.view, "chat.models"))
        tryVerify(() => s.chat.workspace.showAllModels)
        tryVerify(() => findChild(s.view, "models.picker") !== null && findChild(s.view, "models.picker").visible)
        // Ctrl+K writes the same flag again.
        s.chat.workspace.showAllModels = true
        wait(20)
        compare(countNamed(testCase.Window.window.contentItem, "models.picker"), 1)
        verify(findChild(s.view, "models.popover").visible)
    }

    // The consent sheet, once it is up.
    function consentSheet(s) {
        const popup = findChild(s.view, "chat.consent")
        tryVerify(() => popup.opened)
        return findChild(popup.contentItem, "consent.sheet") || popup.contentItem
    }

    function typeAndReturn(s, text) {
        const editor = findChild(s.view, "chat.composer")
        editor.forceActiveFocus()
        s.view.screen.draft = text
        keyClick(Qt.Key_Return)
        return editor
    }

    function test_consentSheetDeclines_data() {
        return [
            { tag: "Cancel", dismiss: sheet => mouseClick(findChild(sheet, "consent.cancel")) },
            { tag: "Escape", dismiss: sheet => keyClick(Qt.Key_Escape) },
        ]
    }

    function test_consentSheetDeclines(data) {
        const s = open({ consent: false })
        s.chat.connectPlans(["copilot"])
        const editor = typeAndReturn(s, "Keep me")
        const sheet = consentSheet(s)
        compare(findChild(sheet, "consent.usePlan").text, "Use GitHub Copilot instead")
        data.dismiss(sheet)
        tryVerify(() => !s.chat.workspace.consentPromptPresented)
        tryVerify(() => !findChild(s.view, "chat.consent").visible)
        compare(editor.text, "Keep me")
        verify(!s.chat.workspace.hasFreeCloudConsent)
        compare(s.chat.streams(), 0)
        // Nothing was recorded: the next send asks again.
        editor.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryVerify(() => s.chat.workspace.consentPromptPresented)
        compare(editor.text, "Keep me")
    }

    function test_anAllowRefusedByARunningSendClosesTheSheetAndKeepsTheDraft() {
        const s = open()
        send(s, "Running")
        const editor = typeAndReturn(s, "Waiting")
        s.chat.presentConsent("Waiting")
        mouseClick(findChild(consentSheet(s), "consent.allow"))
        tryVerify(() => !s.chat.workspace.consentPromptPresented)
        tryVerify(() => !findChild(s.view, "chat.consent").visible)
        wait(20)
        compare(editor.text, "Waiting")
        compare(s.chat.streams(), 1)
        s.chat.finish()
        verify(s.chat.settle())
    }

    function test_linkMenuListsTwelveAndAnUnknownOwnerReadsSession() {
        const s = open()
        s.chat.seedSessions(13, "bot.gone")
        const link = findChild(s.view, "chat.link")
        tryVerify(() => link.visible)
        verify(!findChild(s.view, "chat.linked.chip").visible)
        mouseClick(link)
        const menu = findChild(s.view, "chat.link.menu")
        tryVerify(() => menu.opened)
        compare(menu.count, 12)
        compare(menu.itemAt(0).text, "Topic 1")
        compare(menu.itemAt(11).text, "Topic 12")
        const pos = menu.itemAt(0).mapToItem(null, 0, 0)
        // The first item, chosen from the keyboard.
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        const chip = findChild(s.view, "chat.linked.chip")
        tryVerify(() => chip.visible)
        compare(chip.title, "Session / Topic 1")
        verify(!link.visible)
    }

    Component {
        id: plainReference
        Text {
            textFormat: Text.PlainText
        }
    }

    // A saved chat's title is its first prompt line, markup kept: the menu draws it literally
    // (an <img> laid out as rich text crashed the window), as wide as the same text drawn plain.
    function test_linkMenuDrawsTitlesWithMarkupAsPlainText() {
        const s = open()
        const titles = ["<img src=logo.png>", "<b>b</b>", "&amp; \u05E9\u05DC\u05D5\u05DD"]
        s.chat.seedTitledSessions(titles, "bot.gone")
        const link = findChild(s.view, "chat.link")
        tryVerify(() => link.visible)
        mouseClick(link)
        const menu = findChild(s.view, "chat.link.menu")
        tryVerify(() => menu.opened)
        compare(menu.count, titles.length)
        for (let i = 0; i < titles.length; ++i) {
            const label = findChild(menu.itemAt(i), "menuItem.label")
            compare(label.text, titles[i])
            compare(label.textFormat, Text.PlainText)
            const reference = createTemporaryObject(plainReference, testCase,
                                                    { text: titles[i], font: label.font })
            compare(label.implicitWidth, reference.implicitWidth)
        }
        waitForItemPolished(menu.contentItem)
        wait(50)
        menu.close()
        tryVerify(() => !menu.visible)
        send(s, "The next chat's first prompt")
        s.chat.delta("Answer")
        s.chat.done({})
        verify(s.chat.settle())
    }

    function test_sendToLinkedSessionNeedsALinkAndText_data() {
        return [
            { tag: "no linked session", link: false, answer: "An answer", offered: false },
            { tag: "linked, with text", link: true, answer: "An answer", offered: true },
            { tag: "linked, empty reply", link: true, answer: "", offered: false },
        ]
    }

    function test_sendToLinkedSessionNeedsALinkAndText(data) {
        const s = open()
        send(s, "Question")
        if (data.answer !== "")
            s.chat.delta(data.answer)
        s.chat.done({})
        verify(s.chat.settle())
        s.chat.seedSessions(1, "bot.gone")
        if (data.link)
            s.chat.workspace.linkSession("conversation.active", "conversation.1")
        const card = findChild(turn(s, 1), "chat.reply.card")
        mouseClick(card, card.width / 2, card.height / 2, Qt.RightButton)
        const menu = findChild(turn(s, 1), "chat.reply.menu")
        if (data.offered) {
            tryVerify(() => menu.opened)
            compare(findChild(menu.contentItem, "chat.reply.sendToLinked").text, "Send to linked session")
            menu.close()
        } else {
            wait(50)
            verify(!menu.opened)
        }
    }
}

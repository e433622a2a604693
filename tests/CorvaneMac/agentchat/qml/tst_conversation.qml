import QtQuick
import QtTest
import Corvane.App
import Corvane.Design
import Corvane.TestSupport

TestCase {
    id: testCase
    name: "AgentConversation"
    when: windowShown
    visible: true
    width: 1040
    height: 680

    Component {
        id: shellComponent
        ShellFixture {}
    }
    Component {
        id: agentsComponent
        AgentFixture {}
    }
    Component {
        id: rootComponent
        RootView {
            width: testCase.width
            height: testCase.height
        }
    }
    Component {
        id: cardComponent
        ApprovalCardView {}
    }

    function makeRoot() {
        // The models outlive every root made over them; the roots go after each test.
        const shell = shellComponent.createObject(testCase, {})
        const agents = agentsComponent.createObject(testCase, { shell: shell })
        const root = createTemporaryObject(rootComponent, testCase, {
            model: shell.model, workspace: shell.workspace, appearance: shell.appearance,
            nav: shell.nav, commands: shell.commands, gate: shell.gate
        })
        shell.nav.open("agents")
        waitForItemPolished(root)
        return { shell: shell, agents: agents, model: shell.model, root: root }
    }

    function started() {
        const t = makeRoot()
        t.id = t.agents.startConversation()
        verify(t.id !== "")
        waitForItemPolished(t.root)
        return t
    }

    function shown(root, name) {
        const item = findChild(root, name)
        return item !== null && item.visible
    }

    function turnItem(root, index) {
        const list = findChild(root, "agents.transcript")
        list.positionViewAtIndex(index, ListView.Contain)
        waitForItemPolished(list)
        return findChild(list, "agents.turn." + index)
    }

    function typeInComposer(root, text) {
        const field = findChild(root, "agents.composer.field")
        field.forceActiveFocus()
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        return field
    }

    function test_placeholderOffersANewConversationOnly() {
        const t = makeRoot()
        verify(shown(t.root, "agents.placeholder"))
        verify(!shown(t.root, "agents.conversation"))
        compare(findChild(t.root, "agents.placeholder.title").text, "Start a conversation")
        t.agents.screenshot(t.root, "agents-placeholder")
        mouseClick(findChild(t.root, "agents.placeholder.newConversation"))
        verify(t.model.showNewConversation)
        compare(t.model.selectedConversationId, "")
        verify(!t.model.inspectorPresented)
    }

    function test_anEmptyConversationShowsTheHintAndNothingAboveTheComposer() {
        const t = started()
        verify(!shown(t.root, "agents.placeholder"))
        verify(shown(t.root, "agents.hint"))
        verify(!shown(t.root, "agents.banner"))
        verify(!shown(t.root, "agents.pills"))
        verify(!shown(t.root, "agents.notice"))
        verify(shown(t.root, "agents.composer.field"))
    }

    function test_everyTurnKindAndMarkupShownLiterally() {
        const t = started()
        const img = "<img src=\"x.png\"> <b>bold</b>"
        t.agents.append(t.id, "user", img, "")
        t.agents.append(t.id, "answer", "An answer " + img, "Worker")
        t.agents.append(t.id, "reply", "A reply", img)
        t.agents.append(t.id, "failure", "It failed", "")
        t.agents.appendStopped(t.id, new Date(Date.UTC(2026, 11, 15, 19, 42)))
        t.agents.appendToolCard(t.id, "files.list")
        waitForItemPolished(t.root)

        compare(findChild(turnItem(t.root, 0), "agents.bubble.text").text, img)
        compare(findChild(turnItem(t.root, 0), "agents.bubble.text").textFormat, TextEdit.PlainText)
        verify(findChild(turnItem(t.root, 1), "agents.turn.chatProperties"))
        compare(findChild(turnItem(t.root, 2), "agents.turn.botName").text, img)
        compare(findChild(turnItem(t.root, 2), "agents.turn.botName").textFormat, Text.PlainText)
        verify(!findChild(turnItem(t.root, 2), "agents.turn.chatProperties"), "a reply has no Chat Properties")
        compare(findChild(turnItem(t.root, 3), "agents.turn.failure.text").text, "It failed")
        // The test environment runs in the C locale and UTC.
        // The C locale's short time carries the seconds; the local zone is UTC here.
        compare(findChild(turnItem(t.root, 4), "agents.turn.stopped.text").text, "Stopped at 19:42:00")
        const card = turnItem(t.root, 5)
        compare(findChild(card, "approval.prompt.text").text, "files.list")
        compare(findChild(card, "approval.summary").text, "Run files.list on Claude Bot")
        verify(shown(card, "approval.grant") && shown(card, "approval.deny"))
        t.agents.screenshot(t.root, "agents-turns")
    }

    function test_composerKeysAndTheSentTurn() {
        const t = started()
        t.agents.holdBots()
        const field = typeInComposer(t.root, "Plan")
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        keyClick("x")
        compare(field.text, "Plan\nx")
        verify(findChild(t.root, "agents.composer.send").enabled)
        keyClick(Qt.Key_Return)
        compare(field.text, "")
        tryCompare(t.model, "runActive", true)
        verify(!field.enabled, "disabled while a run is active")
        verify(shown(t.root, "agents.composer.working"))
        compare(t.model.selectedConversationTitle, "Plan")
        compare(findChild(turnItem(t.root, 0), "agents.bubble.text").text, "Plan\nx")
        t.agents.releaseBots()
        tryCompare(t.model, "runActive", false)
        verify(field.enabled)

        // Blank text: Return only empties the field; Ctrl+Return does nothing.
        const count = findChild(t.root, "agents.transcript").count
        typeInComposer(t.root, "   ")
        verify(!findChild(t.root, "agents.composer.send").enabled)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(field.text, "   ")
        keyClick(Qt.Key_Return)
        compare(field.text, "")
        compare(findChild(t.root, "agents.transcript").count, count)
    }

    function test_tabAndShiftTabLeaveTheComposer() {
        const t = started()
        const field = typeInComposer(t.root, "a")
        const box = findChild(t.root, "agents.composer.requireApproval")
        keyClick(Qt.Key_Tab)
        verify(box.activeFocus, "Tab moves to the approval box")
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(field.activeFocus, "Shift+Tab comes back")
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(!field.activeFocus && !box.activeFocus, "Shift+Tab leaves the field backwards")
        compare(field.text, "a")
    }

    function test_pillsOfTheShownConversationsRun() {
        const t = started()
        const other = t.agents.startConversation()
        t.model.selectedConversationId = t.id
        t.agents.holdBots()
        typeInComposer(t.root, "Go")
        keyClick(Qt.Key_Return)
        tryCompare(t.model, "runActive", true)
        verify(!shown(t.root, "agents.pills"), "no subtask has reported yet")
        t.agents.reportSubtask("t1", 1, "done")
        t.agents.reportSubtask("t2", -1, "running")
        t.agents.reportSubtask("t3", 1, "cancelled")
        tryVerify(() => shown(t.root, "agents.pills"))
        compare(findChild(findChild(t.root, "agents.pill.t1"), "agents.pill.text").text, "Codex Bot · done")
        compare(findChild(findChild(t.root, "agents.pill.t2"), "agents.pill.text").text, "Worker · working")
        compare(findChild(findChild(t.root, "agents.pill.t3"), "agents.pill.text").text, "Codex Bot · stopped")
        t.agents.screenshot(t.root, "agents-pills")

        t.model.selectedConversationId = other
        tryVerify(() => !shown(t.root, "agents.pills"))
        t.model.selectedConversationId = t.id
        tryVerify(() => shown(t.root, "agents.pills"))
        // A stop ends the run; its row goes with it.
        t.model.stopAllRuns()
        t.agents.releaseBots()
        tryCompare(t.model, "runActive", false)
        verify(!shown(t.root, "agents.pills"))
    }

    function test_bannerAfterAStopInEveryConversationUntilARunStarts() {
        const t = started()
        const other = t.agents.startConversation()
        verify(!shown(t.root, "agents.banner"))
        t.model.stopAllRuns()
        tryVerify(() => shown(t.root, "agents.banner"))
        t.model.selectedConversationId = t.id
        waitForItemPolished(t.root)
        verify(shown(t.root, "agents.banner"), "the stop belongs to the model, not one conversation")
        t.agents.holdBots()
        typeInComposer(t.root, "Again")
        keyClick(Qt.Key_Return)
        tryVerify(() => !shown(t.root, "agents.banner"))
        t.agents.releaseBots()
        tryCompare(t.model, "runActive", false)
        verify(other !== "")
    }

    function test_noticeLine() {
        const t = started()
        t.agents.setNotice("<b>Notice</b>")
        tryVerify(() => shown(t.root, "agents.notice"))
        compare(findChild(t.root, "agents.notice").text, "<b>Notice</b>")
        compare(findChild(t.root, "agents.notice").textFormat, Text.PlainText)
        t.agents.setNotice("")
        tryVerify(() => !shown(t.root, "agents.notice"))
    }

    function test_cardGrantRunsOnceAndShowsItsOutcome() {
        const t = started()
        mouseClick(findChild(t.root, "agents.composer.requireApproval"))
        typeInComposer(t.root, "Summarise the notes")
        keyClick(Qt.Key_Return)
        tryCompare(findChild(t.root, "agents.transcript"), "count", 1)
        const card = turnItem(t.root, 0)
        compare(findChild(card, "approval.prompt.text").text, "Summarise the notes")
        compare(findChild(card, "approval.digest").text.length, 64)
        t.agents.screenshot(t.root, "agents-card-pending")
        mouseClick(findChild(card, "approval.grant"))
        mouseClick(findChild(card, "approval.grant"))
        tryCompare(findChild(t.root, "agents.transcript"), "count", 2)
        compare(t.agents.calls, 1, "the second press is ignored")
        const done = turnItem(t.root, 0)
        tryCompare(findChild(done, "approval.outcome.text"), "text", "Granted and run. The grant is used up.")
        verify(!shown(done, "approval.grant"))
        compare(findChild(turnItem(t.root, 1), "agents.bubble.text").text, "Done.")
        t.agents.screenshot(t.root, "agents-card-executed")
    }

    function test_grantWhileStoppedKeepsTheButtonsAndDenyCloses() {
        const t = started()
        t.agents.appendToolCard(t.id, "files.list")
        t.model.stopAllRuns()
        const card = turnItem(t.root, 0)
        mouseClick(findChild(card, "approval.grant"))
        tryVerify(() => shown(t.root, "agents.notice"))
        compare(findChild(t.root, "agents.notice").text,
                "Stopped. Nothing ran, and this approval is still pending. Start a new run to clear the stop, then grant it again.")
        verify(shown(card, "approval.grant") && shown(card, "approval.deny"))
        // By keyboard: Tab moves between the two, Return runs the focused one.
        findChild(card, "approval.deny").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(findChild(card, "approval.grant").activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(findChild(card, "approval.deny").activeFocus)
        keyClick(Qt.Key_Return)
        tryCompare(findChild(turnItem(t.root, 0), "approval.outcome.text"), "text", "Denied. Nothing ran.")
    }

    function test_digestMismatchFailsInRedAndKeepsPromptAndDigest() {
        const t = started()
        t.model.sendText("Check this", t.id, true)
        tryCompare(findChild(t.root, "agents.transcript"), "count", 1)
        const card = turnItem(t.root, 0)
        const digest = findChild(card, "approval.digest").text
        t.model.grantApproval(findChild(card, "approval.card").approvalId, "0".repeat(64))
        const outcome = findChild(turnItem(t.root, 0), "approval.outcome.text")
        tryVerify(() => outcome.text.startsWith("Refused: the action no longer matches the digest on this card. Nothing ran."))
        compare(String(outcome.color), String(MacTheme.danger))
        compare(findChild(turnItem(t.root, 0), "approval.prompt.text").text, "Check this")
        compare(findChild(turnItem(t.root, 0), "approval.digest").text, digest)
    }

    function test_cardBoxesOnANarrowCard() {
        const t = started()
        const card = createTemporaryObject(cardComponent, testCase, {
            model: t.model, width: 300, approvalId: "X", summary: "S", prompt: "p".repeat(8000),
            digest: "0123456789abcdef".repeat(4)
        })
        waitForItemPolished(card)
        const box = findChild(card, "approval.prompt")
        compare(box.height, 240)
        verify(box.contentHeight > 240, "the prompt scrolls inside the box")
        const digest = findChild(card, "approval.digest")
        compare(digest.text, "0123456789abcdef".repeat(4))
        verify(digest.lineCount > 1, "the digest wraps instead of being cut")
        verify(digest.height <= digest.contentHeight + 1)
    }

    function test_chatPropertiesSwitchesTheInspector() {
        const t = started()
        t.agents.append(t.id, "answer", "A", "")
        t.agents.append(t.id, "answer", "B", "Ada")
        mouseClick(findChild(turnItem(t.root, 0), "agents.turn.chatProperties"))
        verify(t.model.inspectorPresented)
        const inspector = findChild(t.root, "inspector")
        tryVerify(() => inspector.visible && shown(inspector, "inspector.form"))
        compare(findChild(findChild(inspector, "inspector.bot"), "value").text, "Coordinator A")
        compare(findChild(findChild(inspector, "inspector.worker.0"), "inspector.worker.name").text, "Not assigned")
        compare(findChild(findChild(inspector, "inspector.planning"), "value").text, "12 ms")
        compare(findChild(inspector, "inspector.receipts").text, "No signed receipts for this answer.")
        t.agents.screenshot(t.root, "agents-inspector")
        mouseClick(findChild(turnItem(t.root, 1), "agents.turn.chatProperties"))
        tryCompare(findChild(findChild(inspector, "inspector.bot"), "value"), "text", "Coordinator B")
        compare(findChild(findChild(inspector, "inspector.worker.0"), "inspector.worker.name").text, "Ada")
    }

    function test_inspectorOfAnAnswerWithoutWorkers() {
        const t = started()
        t.agents.append(t.id, "answerAlone", "with a long name ".repeat(20) + "End", "")
        mouseClick(findChild(turnItem(t.root, 0), "agents.turn.chatProperties"))
        const inspector = findChild(t.root, "inspector")
        tryVerify(() => inspector.visible && shown(inspector, "inspector.form"))
        const workers = findChild(inspector, "inspector.workers")
        verify(workers.visible, "the header stays")
        verify(!findChild(workers, "card").visible, "no empty card under it")
        compare(findChild(inspector, "inspector.worker.0"), null)
        // A long coordinator name keeps its start and is cut at its end.
        const bot = findChild(findChild(inspector, "inspector.bot"), "value")
        verify(bot.text.startsWith("Coordinator with a long name"))
        verify(bot.truncated)
        compare(bot.elide, Text.ElideRight)
    }

    function test_anAppendFollowsAfterTheUserScrolledUp() {
        const t = started()
        for (let i = 0; i < 30; ++i)
            t.agents.append(t.id, "user", "Turn " + i, "")
        const list = findChild(t.root, "agents.transcript")
        // The newest turn's bottom edge sits at the list's bottom margin.
        const showsLast = () => {
            const last = findChild(list, "agents.turn." + (list.count - 1))
            return last !== null && last.visible
                   && Math.abs(last.mapToItem(list, 0, last.height).y - (list.height - list.bottomMargin)) <= 1
        }
        tryVerify(showsLast)
        list.positionViewAtBeginning()
        verify(!showsLast())
        t.agents.append(t.id, "failure", "Newest", "")
        tryVerify(showsLast)
        compare(list.count, 31)
    }
}

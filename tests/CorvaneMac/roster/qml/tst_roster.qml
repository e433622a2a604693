import QtQuick
import QtTest
import Corvane.App
import Corvane.Design
import Corvane.TestSupport

TestCase {
    id: testCase
    name: "Roster"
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
        id: sidebarStateComponent
        SidebarState {}
    }
    Component {
        id: editorStateComponent
        BotEditorState {}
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
        shell.model.retryRoster()
        tryCompare(shell.model.activeBotList, "count", 3)
        waitForItemPolished(root)
        return { shell: shell, agents: agents, model: shell.model, root: root }
    }

    function list(root) {
        return findChild(root, "agents.sidebar.list")
    }

    // The bot rows in roster order.
    function botRows(root) {
        const footer = list(root).footerItem
        const rows = []
        for (let i = 0; i < footer.children.length; ++i) {
            const child = footer.children[i]
            if (child.objectName.startsWith("agents.sidebar.bot.") && child.botId !== undefined)
                rows.push(child)
        }
        return rows
    }

    function botRow(root, name) {
        return botRows(root).find(row => row.name === name) || null
    }

    function conversationRow(root, index) {
        waitForItemPolished(list(root))
        return findChild(list(root), "agents.sidebar.conversation." + index)
    }

    function menuItem(row, name) {
        return findChild(row, "agents.sidebar.bot.menu." + name)
    }

    function openMenuByKeyboard(row) {
        row.forceActiveFocus()
        keyClick(Qt.Key_Menu)
        tryVerify(() => menuItem(row, "rename") !== null && menuItem(row, "rename").visible)
    }

    function archive(t, row) {
        mouseClick(row, 20, 8, Qt.RightButton)
        const item = menuItem(row, "archive")
        tryVerify(() => item !== null && item.visible)
        mouseClick(item)
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_emptyRosterShowsTheBotsHeaderThenAddBot() {
        const t = makeRoot()
        verify(findChild(t.root, "agents.sidebar.empty").visible)
        compare(findChild(t.root, "agents.sidebar.empty").text, "No conversations yet")
        const states = sidebarStateComponent.createObject(testCase, { model: t.model })
        for (const row of botRows(t.root))
            states.archive(row.botId)
        tryCompare(t.model.activeBotList, "count", 0)
        waitForItemPolished(t.root)
        compare(botRows(t.root).length, 0)
        const bots = findChild(t.root, "agents.sidebar.bots")
        const add = findChild(t.root, "agents.sidebar.addBot")
        compare(bots.text, "Bots")
        compare(add.text, "Add Bot...")
        const footer = list(t.root).footerItem
        tryVerify(() => add.mapToItem(footer, 0, 0).y === bots.mapToItem(footer, 0, 0).y + bots.height,
                  1000, "Add Bot... follows the header directly")
        mouseClick(add)
        verify(t.model.showAddBot)
    }

    function test_aStartedConversationStandsFirstSelectedAndAClickSelects() {
        const t = makeRoot()
        const first = t.agents.startConversation()
        const second = t.agents.startConversation()
        tryVerify(() => !findChild(t.root, "agents.sidebar.empty").visible)
        compare(t.model.selectedConversationId, second)
        const top = conversationRow(t.root, 0)
        compare(top.conversationId, second)
        verify(top.selected)
        compare(findChild(top, "agents.sidebar.conversation.title").text, "New conversation")
        mouseClick(conversationRow(t.root, 1))
        compare(t.model.selectedConversationId, first)
        verify(conversationRow(t.root, 1).selected)
        verify(!conversationRow(t.root, 0).selected)
        // Bot rows cannot be selected.
        mouseClick(botRow(t.root, "Codex Bot"))
        compare(t.model.selectedConversationId, first)
    }

    function test_botRowsOfALongListAreMadeWhenScrolledNear() {
        const shell = shellComponent.createObject(testCase, {})
        const agents = agentsComponent.createObject(testCase, { shell: shell })
        for (let i = 0; i < 45; ++i)
            agents.startConversation()
        shell.nav.open("agents")
        const t = { root: createTemporaryObject(rootComponent, testCase, {
            model: shell.model, workspace: shell.workspace, appearance: shell.appearance,
            nav: shell.nav, commands: shell.commands, gate: shell.gate
        }) }
        waitForItemPolished(list(t.root))
        compare(list(t.root).count, 45)
        verify(findChild(t.root, "agents.sidebar.addBot"))
        compare(botRows(t.root).length, 0)
        list(t.root).positionViewAtEnd()
        tryCompare(botRows(t.root), "length", 3)
        verify(botRow(t.root, "Claude Bot"))
        list(t.root).positionViewAtBeginning()
        compare(botRows(t.root).length, 3, "made rows stay")
    }

    function test_arrowKeysMoveTheSelectionAndEnterSelects() {
        const t = makeRoot()
        const first = t.agents.startConversation()
        const second = t.agents.startConversation()
        t.model.selectedConversationId = ""
        list(t.root).forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(t.model.selectedConversationId, second, "Enter selects the first row when none is")
        keyClick(Qt.Key_Down)
        compare(t.model.selectedConversationId, first)
        keyClick(Qt.Key_Down)
        compare(t.model.selectedConversationId, first)
        keyClick(Qt.Key_Up)
        compare(t.model.selectedConversationId, second)
        verify(conversationRow(t.root, 0).selected)
        verify(conversationRow(t.root, 0).focusMark, "the list's focus shows on its selected row")
    }

    // 45 conversations and 10 bots, in the test's 1040 × 680 window.
    function makeLongSidebar() {
        const seed = shellComponent.createObject(testCase, {})
        seed.model.retryRoster()
        tryCompare(seed.model.activeBotList, "count", 3)
        const roster = JSON.parse(seed.rosterFile())
        for (let i = 0; i < 7; ++i) {
            const bot = JSON.parse(JSON.stringify(roster.profiles[i % 3]))
            bot.id = "00000000-0000-4000-8000-0000000000" + (16 + i).toString(16).toUpperCase()
            bot.displayName = "Extra " + i
            roster.profiles.push(bot)
        }
        const shell = shellComponent.createObject(testCase, { rosterText: JSON.stringify(roster) })
        const agents = agentsComponent.createObject(testCase, { shell: shell })
        for (let i = 0; i < 45; ++i)
            agents.startConversation()
        shell.nav.open("agents")
        const root = createTemporaryObject(rootComponent, testCase, {
            model: shell.model, workspace: shell.workspace, appearance: shell.appearance,
            nav: shell.nav, commands: shell.commands, gate: shell.gate
        })
        tryCompare(shell.model.activeBotList, "count", 10)
        waitForItemPolished(list(root))
        compare(list(root).count, 45)
        return { shell: shell, agents: agents, model: shell.model, root: root }
    }

    // The item lies whole inside the sidebar list's view.
    function inList(view, item) {
        if (!item)
            return false
        const top = item.mapToItem(view, 0, 0).y
        return top >= -0.5 && top + item.height <= view.height + 0.5
    }

    // The made row of the selected conversation, if any.
    function selectedRow(view) {
        const items = view.contentItem.children
        for (let i = 0; i < items.length; ++i) {
            if (items[i].conversationId !== undefined && items[i].selected)
                return items[i]
        }
        return null
    }

    function focused(t) {
        return t.root.Window.activeFocusItem
    }

    function test_everyKeyboardStepOfALongSidebarStaysInView() {
        const t = makeLongSidebar()
        const sidebarList = list(t.root)
        findChild(t.root, "agents.sidebar.newConversation").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        compare(focused(t), sidebarList)

        // Down and Up move the selection; the selected row comes into view each time.
        for (let i = 0; i < 44; ++i) {
            keyClick(Qt.Key_Down)
            tryVerify(() => selectedRow(sidebarList) !== null && inList(sidebarList, selectedRow(sidebarList)), 1000, "Down " + (i + 1))
        }
        compare(selectedRow(sidebarList).index, 44)
        for (let i = 0; i < 44; ++i) {
            keyClick(Qt.Key_Up)
            tryVerify(() => selectedRow(sidebarList) !== null && inList(sidebarList, selectedRow(sidebarList)), 1000, "Up " + (i + 1))
        }
        compare(selectedRow(sidebarList).index, 0)

        // Tab goes through every bot row, then "Add Bot...", each brought into view.
        const reached = []
        for (let i = 0; i < 11; ++i) {
            keyClick(Qt.Key_Tab)
            const item = focused(t)
            tryVerify(() => inList(sidebarList, item), 1000, "Tab " + (i + 1) + ": " + item.objectName)
            if (item.botId !== undefined)
                reached.push(item.botId)
        }
        compare(reached.length, 10, "every bot row is reached")
        compare(focused(t).objectName, "agents.sidebar.addBot")

        // Up and Down walk the bot rows too; past the first one the list has the focus again.
        for (let i = 9; i >= 0; --i) {
            keyClick(Qt.Key_Up)
            compare(focused(t).botId, reached[i])
            tryVerify(() => inList(sidebarList, focused(t)), 1000, "Up to bot " + i)
        }
        keyClick(Qt.Key_Up)
        compare(focused(t), sidebarList)
        tryVerify(() => inList(sidebarList, selectedRow(sidebarList)), 1000, "the selection is back in view")
        keyClick(Qt.Key_Down)
        compare(selectedRow(sidebarList).index, 1, "Down on the list moves the selection again")

        // Shift+Tab from "Add Bot..." comes back through the rows, in view.
        findChild(t.root, "agents.sidebar.addBot").forceActiveFocus(Qt.TabFocusReason)
        for (let i = 9; i >= 0; --i) {
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(focused(t).botId, reached[i])
            tryVerify(() => inList(sidebarList, focused(t)), 1000, "Shift+Tab to bot " + i)
        }
    }

    function test_focusAfterArchiveGoesToTheNeighbourAndAfterStartToTheNewConversationsMessageField() {
        const t = makeRoot()
        t.agents.startConversation()
        const archiveByKeyboard = row => {
            openMenuByKeyboard(row)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
        }
        // The middle row goes: the row after it has the focus.
        const rows = botRows(t.root)
        archiveByKeyboard(rows[1])
        tryCompare(t.model.activeBotList, "count", 2)
        tryVerify(() => focused(t) === botRow(t.root, "Ollama Local"), 1000, "the next row has the focus")
        // The last row goes: the one before it.
        archiveByKeyboard(botRow(t.root, "Ollama Local"))
        tryCompare(t.model.activeBotList, "count", 1)
        tryVerify(() => focused(t) === botRow(t.root, "Claude Bot"), 1000, "the row before has the focus")
        // The only row goes: "Add Bot...".
        archiveByKeyboard(botRow(t.root, "Claude Bot"))
        tryCompare(t.model.activeBotList, "count", 0)
        tryVerify(() => focused(t) === findChild(t.root, "agents.sidebar.addBot"))

        // A conversation started from the sheet while a bot row has the focus: the new one is
        // selected and in view, and its Message field has the focus. The first root leaves the
        // window, as a window holds one.
        t.root.visible = false
        const u = makeRoot()
        const first = u.agents.startConversation()
        botRow(u.root, "Codex Bot").forceActiveFocus(Qt.TabFocusReason)
        u.model.showNewConversation = true
        const sheet = findChild(u.root, "sheet.newConversation")
        tryVerify(() => sheet.opened)
        const start = findChild(sheet.contentItem, "agents.newConversation.start")
        tryVerify(() => start !== null && start.enabled)
        mouseClick(start)
        tryVerify(() => !sheet.visible)
        tryVerify(() => focused(u) === findChild(u.root, "agents.composer.field"), 1000,
                  "the Message field has the focus")
        verify(u.model.selectedConversationId !== first)
        const row = selectedRow(list(u.root))
        compare(row.conversationId, u.model.selectedConversationId)
        verify(inList(list(u.root), row))
    }

    function test_theCoordinatorCapsuleAndArchivingThePrimary() {
        const t = makeRoot()
        const primary = botRow(t.root, "Claude Bot")
        verify(findChild(primary, "agents.sidebar.bot.coordinator").visible)
        verify(!findChild(botRow(t.root, "Codex Bot"), "agents.sidebar.bot.coordinator").visible)
        compare(primary.Accessible.name, "Claude Bot, Coordinator, Claude Code CLI")
        compare(botRow(t.root, "Ollama Local").Accessible.name, "Ollama Local, Ollama (loopback) · qwen3:8b")
        archive(t, primary)
        tryCompare(t.model.activeBotList, "count", 2)
        waitForItemPolished(t.root)
        compare(t.model.primaryCoordinatorId, "")
        for (const row of botRows(t.root))
            verify(!findChild(row, "agents.sidebar.bot.coordinator").visible, row.name)
        verify(!findChild(t.root, "agents.sidebar.error").visible, "no confirmation, no error")
    }

    function test_renameOpensWithTheCurrentNameAndCancelLeavesIt() {
        const t = makeRoot()
        let row = botRow(t.root, "Codex Bot")
        openMenuByKeyboard(row)
        keyClick(Qt.Key_Return)
        const dialog = findChild(t.root, "agents.sidebar.rename")
        tryVerify(() => dialog.opened)
        const field = findChild(t.root, "agents.sidebar.rename.field")
        compare(field.text, "Codex Bot")
        verify(field.activeFocus)
        compare(field.selectedText, "Codex Bot")
        t.agents.screenshot(t.root, "roster-rename-dialog")
        typeText("Typed")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
        verify(row.activeFocus, "focus returns to the bot row")
        wait(50)
        compare(t.model.activeBotList.count, 3)
        verify(botRow(t.root, "Codex Bot"), "Cancel leaves the name")

        // Shift+F10 opens the menu as well; the field starts from the name again.
        keyClick(Qt.Key_F10, Qt.ShiftModifier)
        tryVerify(() => menuItem(row, "rename") !== null && menuItem(row, "rename").visible)
        mouseClick(menuItem(row, "rename"))
        tryVerify(() => dialog.opened)
        compare(field.text, "Codex Bot")
        typeText("  Ada  ")
        keyClick(Qt.Key_Return)
        tryVerify(() => botRow(t.root, "Ada") !== null)
        verify(!dialog.visible)
        verify(t.shell.rosterFile().includes("\"Ada\""))
    }

    function test_aFailedRenameShowsTheRosterDialogUntilOK() {
        const t = makeRoot()
        const row = botRow(t.root, "Codex Bot")
        openMenuByKeyboard(row)
        mouseClick(menuItem(row, "rename"))
        const field = findChild(t.root, "agents.sidebar.rename.field")
        tryVerify(() => field.activeFocus)
        typeText("   ")
        mouseClick(findChild(t.root, "agents.sidebar.rename.save"))
        const error = findChild(t.root, "agents.sidebar.error")
        tryVerify(() => error.opened)
        compare(findChild(error.contentItem, "dialog.title").text, "Bot roster")
        compare(findChild(error.contentItem, "dialog.message").text, "The name must be 1 to 40 characters.")
        verify(botRow(t.root, "Codex Bot"), "the name is unchanged")
        keyClick(Qt.Key_Return)
        tryVerify(() => !error.visible)
    }

    function test_theNewConversationSheetSeedsStartsAndFocusesTheNewConversation() {
        const t = makeRoot()
        const opener = findChild(t.root, "agents.sidebar.newConversation")
        opener.forceActiveFocus()
        keyClick(Qt.Key_Space)
        verify(t.model.showNewConversation)
        const sheet = findChild(t.root, "sheet.newConversation")
        tryVerify(() => sheet.opened)
        const picker = findChild(sheet.contentItem, "agents.newConversation.coordinator")
        tryVerify(() => picker.activeFocus)
        compare(picker.displayText, "Claude Bot")
        const rows = botRows(t.root)
        const worker = id => findChild(sheet.contentItem, "agents.newConversation.worker." + id)
        // The sheet's content is made when it first shows; its worker rows follow its layout.
        tryVerify(() => rows.every(row => worker(row.botId) !== null))
        verify(!worker(rows[0].botId).checked)
        verify(worker(rows[1].botId).checked)
        verify(worker(rows[2].botId).checked)
        verify(!findChild(sheet.contentItem, "agents.newConversation.empty").visible)
        t.agents.screenshot(t.root, "roster-new-conversation")

        // Tab stays inside the sheet.
        for (let i = 0; i < 8; ++i) {
            keyClick(Qt.Key_Tab)
            verify(sheet.contentItem.Window.activeFocusItem !== opener)
        }

        // Choosing another coordinator leaves the toggles as they were.
        picker.currentIndex = 1
        picker.activated(1)
        compare(findChild(sheet.contentItem, "agents.newConversation.state").coordinatorId, rows[1].botId)
        compare(picker.displayText, "Codex Bot")
        verify(worker(rows[1].botId).checked)
        verify(!worker(rows[0].botId).checked)
        picker.currentIndex = 0
        picker.activated(0)
        compare(findChild(sheet.contentItem, "agents.newConversation.state").coordinatorId, rows[0].botId)

        // Switching every worker off disables Start; one on enables it again.
        mouseClick(worker(rows[1].botId))
        mouseClick(worker(rows[2].botId))
        const start = findChild(sheet.contentItem, "agents.newConversation.start")
        verify(!start.enabled)
        mouseClick(worker(rows[2].botId))
        verify(start.enabled)
        keyClick(Qt.Key_Return)
        tryVerify(() => !sheet.visible)
        verify(!t.model.showNewConversation)
        compare(conversationRow(t.root, 0).conversationId, t.model.selectedConversationId)
        compare(t.model.selectedConversationTitle, "New conversation")
        // The new conversation takes the keys, not the button that opened the sheet.
        tryVerify(() => findChild(t.root, "agents.composer.field").activeFocus, 1000,
                  "focus goes to the new conversation's Message field")
    }

    function test_cancelKeepsTheSelectionAndEscapeClosesTheTopmostOnly() {
        const t = makeRoot()
        const id = t.agents.startConversation()
        t.model.showNewConversation = true
        const sheet = findChild(t.root, "sheet.newConversation")
        tryVerify(() => sheet.opened)
        const picker = findChild(sheet.contentItem, "agents.newConversation.coordinator")
        picker.popup.open()
        tryVerify(() => picker.popup.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !picker.popup.visible)
        verify(sheet.visible, "Escape closed the picker only")
        mouseClick(findChild(sheet.contentItem, "agents.newConversation.cancel"))
        tryVerify(() => !sheet.visible)
        compare(t.model.selectedConversationId, id)
        compare(list(t.root).count, 1)
    }

    function test_theBotEditorShowsTheModelRowForItsEnginesAndAddsLiterally() {
        const t = makeRoot()
        mouseClick(findChild(t.root, "agents.sidebar.addBot"))
        const sheet = findChild(t.root, "sheet.addBot")
        tryVerify(() => sheet.opened)
        const name = findChild(sheet.contentItem, "agents.botEditor.name")
        const engine = findChild(sheet.contentItem, "agents.botEditor.engine")
        const modelField = findChild(sheet.contentItem, "agents.botEditor.model")
        const add = findChild(sheet.contentItem, "agents.botEditor.add")
        tryVerify(() => name.activeFocus)
        compare(engine.displayText, "Claude Code CLI")
        verify(!modelField.visible)
        verify(!add.enabled)
        typeText("<b>Bold</b>")
        verify(add.enabled)

        engine.currentIndex = 2
        engine.activated(2)
        verify(modelField.visible)
        modelField.forceActiveFocus()
        typeText("llama3.2")
        engine.currentIndex = 1
        engine.activated(1)
        verify(!modelField.visible)
        engine.currentIndex = 4
        engine.activated(4)
        compare(engine.displayText, "MLX")
        verify(modelField.visible)
        compare(modelField.text, "llama3.2", "the model is kept across engines")
        t.agents.screenshot(t.root, "roster-bot-editor")

        mouseClick(add)
        tryVerify(() => !sheet.visible)
        verify(!t.model.showAddBot)
        tryVerify(() => botRow(t.root, "<b>Bold</b>") !== null)
        const row = botRow(t.root, "<b>Bold</b>")
        const shown = findChild(row, "agents.sidebar.bot.name")
        compare(shown.text, "<b>Bold</b>")
        compare(shown.textFormat, Text.PlainText)
        compare(findChild(row, "agents.sidebar.bot.provider").text, "MLX · llama3.2")
        // Adding leaves the user where they were: "Add Bot..." has the focus back.
        tryVerify(() => findChild(t.root, "agents.sidebar.addBot").activeFocus, 1000, "focus returns to Add Bot")
    }

    function test_aFailedAddKeepsTheSheetAndItsFields() {
        const t = makeRoot()
        t.model.showAddBot = true
        const sheet = findChild(t.root, "sheet.addBot")
        tryVerify(() => sheet.opened)
        const engine = findChild(sheet.contentItem, "agents.botEditor.engine")
        engine.currentIndex = 2
        engine.activated(2)
        tryVerify(() => findChild(sheet.contentItem, "agents.botEditor.name").activeFocus)
        typeText("Local")
        keyClick(Qt.Key_Return)
        const error = findChild(sheet.contentItem, "agents.botEditor.error")
        tryVerify(() => error.visible)
        compare(error.text, "Check the name and the model. Names are 1 to 40 characters.")
        verify(sheet.visible)
        compare(findChild(sheet.contentItem, "agents.botEditor.name").text, "Local")
        compare(engine.displayText, "Ollama (loopback)")
        compare(t.model.activeBotList.count, 3)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !t.model.showAddBot)
    }

    function test_anElidedBotRowShowsItsWholeTextsInATip() {
        const t = makeRoot()
        const wide = "W".repeat(40)
        const editor = editorStateComponent.createObject(testCase, { model: t.model })
        editor.name = wide
        editor.engine = "Codex CLI"
        editor.add()
        tryVerify(() => botRow(t.root, wide) !== null)
        const row = botRow(t.root, wide)
        // The new row takes its place once its section lays out: the pointer goes there after.
        waitForItemPolished(list(t.root).footerItem)
        verify(findChild(row, "agents.sidebar.bot.name").truncated)
        const tip = findChild(t.root, "agents.sidebar.tip")
        // From outside the row into it, so the row sees the pointer enter.
        mouseMove(t.root, t.root.width - 5, t.root.height - 5)
        mouseMove(row, 20, 10)
        mouseMove(row, 24, 12)
        tryVerify(() => row.hovered)
        tryVerify(() => tip.visible)
        compare(tip.text, wide + "\nCodex CLI")
        mouseMove(t.root, t.root.width - 5, t.root.height - 5)
        tryVerify(() => !row.hovered)
        tryVerify(() => !tip.visible)
        // A row asks for the tip as the pointer enters it; one shown whole asks for none.
        const whole = botRow(t.root, "Codex Bot")
        mouseMove(whole, 20, 10)
        tryVerify(() => whole.hovered)
        verify(tip.parent !== whole, "a row shown whole has no tip")
        verify(!tip.visible)
    }

    function test_screenshotsOfTheSidebarInBothAppearances() {
        const t = makeRoot()
        t.agents.startConversation()
        t.agents.startConversation()
        const sidebar = findChild(t.root, "root.agents.sidebar")
        waitForItemPolished(sidebar)
        t.agents.screenshot(t.root, "roster-sidebar-light")
        const before = TestAppearance.mode
        TestAppearance.mode = "dark"
        waitForItemPolished(sidebar)
        t.agents.screenshot(t.root, "roster-sidebar-dark")
        TestAppearance.mode = before
    }
}

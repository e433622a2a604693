import QtQuick
import QtTest
import Corvane.App
import Corvane.TestSupport

TestCase {
    id: testCase
    name: "RootView"
    when: windowShown
    visible: true
    width: 1040
    height: 680

    Component {
        id: shellComponent
        ShellFixture {}
    }
    Component {
        id: rootComponent
        RootView {
            width: testCase.width
            height: testCase.height
        }
    }

    function makeRoot(fixtureProperties) {
        // The models outlive every root made over them; the roots go after each test.
        const shell = shellComponent.createObject(testCase, fixtureProperties || {})
        const root = createTemporaryObject(rootComponent, testCase, {
            model: shell.model, workspace: shell.workspace, appearance: shell.appearance,
            nav: shell.nav, commands: shell.commands, gate: shell.gate
        })
        waitForItemPolished(root)
        return { shell: shell, root: root }
    }

    function test_sectionSwitchDropsTypedText() {
        const t = makeRoot()
        let composer = findChild(t.root, "chat.composer")
        verify(composer)
        composer.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        compare(composer.text, "hi")
        mouseClick(findChild(t.root, "rail.keys"))
        compare(t.shell.nav.section, "keys")
        tryVerify(() => !findChild(t.root, "chat.composer"))
        mouseClick(findChild(t.root, "rail.chat"))
        composer = findChild(t.root, "chat.composer")
        verify(composer)
        compare(composer.text, "")
    }

    function test_agentsSectionShowsSidebarDividerAndDetail() {
        const t = makeRoot()
        t.shell.nav.open("agents")
        waitForItemPolished(t.root)
        const sidebar = findChild(t.root, "root.agents.sidebar")
        const divider = findChild(t.root, "root.agents.divider")
        const detail = findChild(t.root, "root.agents.detail")
        verify(sidebar && divider && detail)
        compare(sidebar.width, 250)
        compare(divider.width, 1)
        const content = findChild(t.root, "root.content")
        compare(detail.width, content.width - 251)
        compare(divider.mapToItem(content, 0, 0).x, 250)
    }

    function test_inspectorClosesWhileItsToolbarButtonIsDisabled() {
        const t = makeRoot()
        t.shell.inspectAnswer()
        t.shell.model.inspectorPresented = true
        const inspector = findChild(t.root, "inspector")
        tryVerify(() => inspector.visible && inspector.width >= 280 && inspector.width <= 420)
        t.shell.forgetInspectedAnswer()
        verify(!t.shell.model.hasInspectedTrace)
        verify(inspector.visible, "the column stays open on its empty state")
        mouseClick(findChild(t.root, "inspector.close"))
        verify(!t.shell.model.inspectorPresented)
        tryVerify(() => !inspector.visible)
    }

    function test_signInSheetNeedsAGateAndEscapeDismissesIt() {
        const without = makeRoot()
        verify(!findChild(without.root, "sheet.signIn").visible)

        const t = makeRoot({ withGate: true })
        const sheet = findChild(t.root, "sheet.signIn")
        t.shell.gate.requestSignIn()
        tryVerify(() => sheet.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !t.shell.gate.signInSheetPresented)
        tryVerify(() => !sheet.visible)
    }

    function test_coordinatorSheetClosesItsFlag() {
        const t = makeRoot()
        const sheet = findChild(t.root, "sheet.newConversation")
        // Its content is made each time it opens, over the window's model.
        for (let round = 0; round < 2; ++round) {
            t.shell.commands.newCoordinatorConversation()
            tryVerify(() => sheet.opened)
            const content = findChild(sheet.contentItem, "agents.newConversation")
            verify(content, "round " + round)
            compare(content.model, t.shell.model)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !t.shell.model.showNewConversation)
            tryVerify(() => !sheet.visible)
            tryVerify(() => !findChild(sheet.contentItem, "agents.newConversation"), 1000, "closed, the content goes")
        }
    }

    function test_sheetOpenWhenTheRootIsMadeShowsItsContent() {
        const shell = shellComponent.createObject(testCase)
        shell.model.showAddBot = true
        const root = createTemporaryObject(rootComponent, testCase, {
            model: shell.model, workspace: shell.workspace, appearance: shell.appearance,
            nav: shell.nav, commands: shell.commands, gate: shell.gate
        })
        const sheet = findChild(root, "sheet.addBot")
        tryVerify(() => sheet.opened)
        verify(findChild(sheet.contentItem, "agents.botEditor"))
    }

    function test_setupOverlaySwallowsClicksUntilFinished() {
        const t = makeRoot()
        t.shell.commands.runSetupAssistant()
        const overlay = findChild(t.root, "setup.overlay")
        tryVerify(() => overlay.opened)
        compare(overlay.z, 20)
        mouseClick(t.root, 5, 5)
        mouseClick(t.root, t.root.width - 5, t.root.height - 5)
        verify(t.shell.nav.showSetup)
        verify(overlay.visible)
        compare(t.shell.nav.section, "chat")
        const skip = findChild(overlay.contentItem, "setup.skip")
        verify(skip)
        mouseClick(skip)
        verify(!t.shell.nav.showSetup)
        tryVerify(() => !overlay.visible)
    }

    function test_longRosterMessageWrapsAboveTheRail() {
        const t = makeRoot({ rosterText: "{ not a roster" })
        t.root.width = 520
        const banner = findChild(t.root, "roster.unavailable")
        tryVerify(() => banner.visible)
        waitForItemPolished(t.root)
        const message = findChild(banner, "roster.unavailable.message")
        compare(message.text, "The bot roster could not be opened, so no bots are listed. The saved roster file was left unchanged. Retry to try again.")
        verify(message.lineCount > 1)
        compare(banner.width, t.root.width)
        const retry = findChild(banner, "roster.unavailable.retry")
        verify(Math.abs(retry.mapToItem(banner, 0, 0).y - 12) <= 1, "Retry stays level with the first line")
        const rail = findChild(t.root, "rail.chat")
        verify(rail.mapToItem(t.root, 0, 0).y >= banner.height)
        mouseClick(retry)
        compare(t.shell.model.rosterError, message.text)
        compare(t.shell.rosterFile(), "{ not a roster")
    }
}

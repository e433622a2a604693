import QtQuick
import QtQuick.Controls
import QtTest
import Corvane.App
import Corvane.Design
import Corvane.TestSupport

TestCase {
    id: testCase
    name: "SetupAssistant"
    when: windowShown
    visible: true
    width: 1040
    height: 760

    Component {
        id: shellComponent
        ShellFixture {}
    }
    Component {
        id: setupComponent
        SetupFixture {}
    }
    Component {
        id: shotComponent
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
        id: menuComponent
        MacMenuBar {}
    }

    function makeRoot() {
        // The models outlive every root made over them; the roots go after each test.
        const shell = shellComponent.createObject(testCase)
        const setup = setupComponent.createObject(testCase, { shell: shell })
        const root = createTemporaryObject(rootComponent, testCase, {
            model: shell.model, workspace: shell.workspace, appearance: shell.appearance,
            nav: shell.nav, commands: shell.commands, gate: shell.gate
        })
        waitForItemPolished(root)
        return { shell: shell, setup: setup, root: root, overlay: findChild(root, "setup.overlay") }
    }

    /// Opens the assistant as the menu command does; its card and state.
    function open(t) {
        t.shell.commands.runSetupAssistant()
        return shown(t)
    }

    function shown(t) {
        tryVerify(() => t.overlay.opened)
        const card = findChild(t.overlay.contentItem, "setup.card")
        verify(card)
        waitForItemPolished(card)
        const state = findChild(card, "setup.state")
        // The showing task's plan detection and engine probe have ended.
        tryVerify(() => t.setup.running(state) === 0)
        return { card: card, state: state }
    }

    function named(s, name) {
        return findChild(s.card, name)
    }

    function closed(t) {
        tryVerify(() => !t.overlay.visible)
        return !t.shell.nav.showSetup
    }

    function dotCount(s) {
        const dots = named(s, "setup.dots")
        let count = 0
        for (let i = 0; i < dots.children.length; ++i) {
            if (dots.children[i].width === 6 && dots.children[i].height === 6)
                ++count
        }
        return count
    }

    function inside(item, ancestor) {
        for (let walk = item; walk; walk = walk.parent) {
            if (walk === ancestor)
                return true
        }
        return false
    }

    function cleanup() {
        themeAppearance.mode = "light"
    }

    function test_menuAndSettingsRowOpenAtWelcome() {
        const t = makeRoot()
        const bar = createTemporaryObject(menuComponent, testCase, { commands: t.shell.commands })
        const menu = bar.menuAt(1)
        compare(menu.title, "Corvane")
        let action = null
        for (let i = 0; i < menu.count; ++i) {
            const candidate = menu.actionAt(i)
            if (candidate && candidate.objectName === "menu.setupAssistant")
                action = candidate
        }
        verify(action)
        action.trigger()
        let s = shown(t)
        compare(s.state.step, "welcome")
        compare(named(s, "setup.next").text, "Get Started")
        verify(!named(s, "setup.back").visible)
        mouseClick(named(s, "setup.next"))
        compare(s.state.step, "freeADay")
        verify(named(s, "setup.back").visible)
        mouseClick(named(s, "setup.skip"))
        verify(closed(t))

        t.shell.nav.open("settings")
        waitForItemPolished(t.root)
        const row = findChild(t.root, "settings.setup")
        verify(row)
        // The row lies below the fold: it is reached with the keyboard.
        let control = null
        for (let i = 0; i < row.children.length; ++i) {
            if (row.children[i].focusPolicy !== undefined)
                control = row.children[i]
        }
        verify(control)
        control.forceActiveFocus()
        keyClick(Qt.Key_Return)
        s = shown(t)
        compare(s.state.step, "welcome", "every opening starts at the first step")
        compare(named(s, "setup.next").text, "Get Started")
        verify(!named(s, "setup.back").visible)
    }

    function test_dotsFollowTheKeyAccounts() {
        const t = makeRoot()
        let s = open(t)
        compare(dotCount(s), 4)
        compare(named(s, "setup.dots").Accessible.name, "Step 1 of 4")
        for (let i = 0; i < 3; ++i)
            mouseClick(named(s, "setup.next"))
        compare(s.state.step, "alreadyPay")
        compare(named(s, "setup.next").text, "Start Chatting")
        compare(named(s, "setup.dots").Accessible.name, "Step 4 of 4")
        mouseClick(named(s, "setup.skip"))
        verify(closed(t))

        t.setup.addKey("groq", false)
        s = open(t)
        compare(dotCount(s), 5, "a paused key counts")
        compare(named(s, "setup.dots").Accessible.name, "Step 1 of 5")
        for (let i = 0; i < 4; ++i)
            mouseClick(named(s, "setup.next"))
        compare(s.state.step, "keyStorage")
        compare(named(s, "setup.next").text, "Start Chatting")
        mouseClick(named(s, "setup.next"))
        verify(closed(t))
        compare(t.setup.seen, "true")
    }

    function test_escapeSkipsReturnAdvancesAndFocusComesBack() {
        const t = makeRoot()
        const composer = findChild(t.root, "chat.composer")
        composer.forceActiveFocus()
        const s = open(t)
        verify(named(s, "setup.next").activeFocus, "focus starts on the primary button")
        keyClick(Qt.Key_Return)
        compare(s.state.step, "freeADay")
        keyClick(Qt.Key_Enter)
        compare(s.state.step, "addFree")

        // Tab goes round the card's controls and never leaves it.
        for (let i = 0; i < 14; ++i) {
            keyClick(Qt.Key_Tab)
            verify(inside(testCase.Window.activeFocusItem, s.card), "Tab " + i)
        }
        keyClick(Qt.Key_Backtab)
        verify(inside(testCase.Window.activeFocusItem, s.card))

        compare(t.setup.seen, "")
        keyClick(Qt.Key_Escape)
        verify(closed(t))
        compare(t.setup.seen, "true")
        tryVerify(() => composer.activeFocus, 2000, "focus goes back where it was")
    }

    function test_theChoiceListScrollsWithTheKeys() {
        const t = makeRoot()
        const s = open(t)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        const list = named(s, "setup.choices.list")
        verify(list.contentHeight > list.height, "seven rows do not fit")
        compare(list.contentY, 0)
        named(s, "setup.choices").forceActiveFocus()
        keyClick(Qt.Key_Down)
        verify(list.contentY > 0)
        keyClick(Qt.Key_End)
        compare(list.contentY, list.contentHeight - list.height)
        keyClick(Qt.Key_Home)
        compare(list.contentY, 0)
        // A row's control that gets focus is brought into view.
        named(s, "setup.add.custom").forceActiveFocus()
        const button = named(s, "setup.add.custom")
        const top = button.mapToItem(list, 0, 0).y
        verify(top >= 0 && top + button.height <= list.height + 0.5)
    }

    function test_aPageLeftAndShownAgainIsTheSameItemFromItsTop() {
        // Only the shown page is in the card's page area; a page shown again is the one made
        // before, with its list back at the top.
        const t = makeRoot()
        const s = open(t)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        compare(s.state.step, "addFree")
        const page = named(s, "setup.page.addFree")
        const list = named(s, "setup.choices.list")
        list.contentY = list.contentHeight - list.height
        keyClick(Qt.Key_Return)
        compare(s.state.step, "alreadyPay")
        const area = named(s, "setup.page")
        verify(!inside(page, area))
        verify(inside(named(s, "setup.page.alreadyPay"), area))
        mouseClick(named(s, "setup.back"))
        compare(s.state.step, "addFree")
        compare(named(s, "setup.page.addFree"), page)
        verify(inside(page, area))
        compare(list.contentY, 0)
    }

    function test_reopeningStartsAtWelcomeAndRefreshesAgain() {
        const t = makeRoot()
        const before = t.setup.detections
        let s = open(t)
        const first = t.setup.detections
        verify(first > before, "opening detects the plans")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        compare(s.state.step, "addFree")
        mouseClick(named(s, "setup.skip"))
        verify(closed(t))
        s = open(t)
        compare(s.state.step, "welcome")
        verify(t.setup.detections > first, "opening again detects the plans again")
    }

    function test_cardSizes() {
        const t = makeRoot()
        t.setup.addKey("openai", true)
        const s = open(t)
        const expected = { welcome: "exact", freeADay: "exact", addFree: "grows", alreadyPay: "grows", keyStorage: "exact" }
        for (const step of ["welcome", "freeADay", "addFree", "alreadyPay", "keyStorage"]) {
            compare(s.state.step, step)
            waitForItemPolished(s.card)
            compare(s.card.width, 560, step)
            if (expected[step] === "exact") {
                compare(s.card.height, 560, step)
            } else {
                verify(s.card.height >= 560 && s.card.height <= 660, step + " " + s.card.height)
            }
            // The page's content fits the card.
            // A page made in the background may still be laying out its rows when it is shown.
            const page = named(s, "setup.page." + step)
            const area = named(s, "setup.page")
            waitForItemPolished(page)
            tryVerify(() => page.implicitHeight <= area.height + 0.5, 2000,
                      step + " " + page.implicitHeight + " > " + area.height)
            if (step !== "keyStorage")
                keyClick(Qt.Key_Return)
        }
        verify(s.card.height === 560)
    }

    function test_addOnNvidiaOpensDiscoverSearched() {
        const t = makeRoot()
        const s = open(t)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        mouseClick(named(s, "setup.add.nvidia"))
        verify(closed(t))
        compare(t.setup.seen, "true")
        compare(t.shell.nav.section, "discover")
        compare(t.shell.workspace.discoverQuery, "NVIDIA")
        tryVerify(() => findChild(t.root, "discover.search") !== null)
        compare(findChild(t.root, "discover.search").text, "NVIDIA")
        // Discover takes the keys: its search field has the focus.
        tryVerify(() => findChild(t.root, "discover.search").activeFocus)
    }

    function test_exploreMoreEmptiesTheSearch_data() {
        return [{ tag: "addFree", returns: 2 }, { tag: "alreadyPay", returns: 3 }]
    }

    function test_exploreMoreEmptiesTheSearch(data) {
        const t = makeRoot()
        t.shell.workspace.discoverQuery = "before"
        const s = open(t)
        for (let i = 0; i < data.returns; ++i)
            keyClick(Qt.Key_Return)
        compare(s.state.step, data.tag)
        // Both pages have the link and every page made stays in the card: take the shown page's.
        const page = named(s, "setup.page." + data.tag)
        waitForItemPolished(page)
        mouseClick(findChild(page, "setup.exploreMore"))
        verify(closed(t))
        compare(t.setup.seen, "true")
        compare(t.shell.nav.section, "discover")
        compare(t.shell.workspace.discoverQuery, "")
        tryVerify(() => findChild(t.root, "discover.search") !== null && findChild(t.root, "discover.search").activeFocus)
    }

    function test_planRowsActAndChangeOnlyOnCheckAgain() {
        const t = makeRoot()
        const s = open(t)
        for (let i = 0; i < 3; ++i)
            keyClick(Qt.Key_Return)
        compare(s.state.step, "alreadyPay")
        for (const plan of ["chatGPT", "claude", "gemini", "copilot"])
            verify(named(s, "setup.install." + plan).visible, plan)

        mouseClick(named(s, "setup.install.claude"))
        compare(t.setup.opened.length, 1)
        verify(t.setup.opened[0].startsWith("https://"), t.setup.opened[0])
        compare(t.setup.commands.length, 0)
        mouseClick(named(s, "setup.install.gemini"))
        compare(t.setup.commands.length, 1, "gemini installs in a terminal")
        compare(t.setup.opened.length, 1)

        t.setup.installTool("gh")
        wait(100)
        verify(named(s, "setup.install.copilot").visible, "the row waits for Check again")
        const detections = t.setup.detections
        mouseClick(named(s, "setup.checkAgain"))
        tryVerify(() => named(s, "setup.signIn.copilot").visible)
        compare(t.setup.detections, detections + 1)
        verify(!named(s, "setup.install.copilot").visible)
        compare(s.state.step, "alreadyPay")
        mouseClick(named(s, "setup.signIn.copilot"))
        compare(t.setup.commands[t.setup.commands.length - 1], "gh auth login")
    }

    function test_keyStorageCardIgnoresClicks() {
        const t = makeRoot()
        t.setup.addKey("groq", true)
        const s = open(t)
        for (let i = 0; i < 4; ++i)
            keyClick(Qt.Key_Return)
        compare(s.state.step, "keyStorage")
        const choice = named(s, "setup.keyStorage.choice")
        mouseClick(choice)
        mouseClick(choice, 5, 5)
        compare(s.state.step, "keyStorage")
        verify(t.shell.nav.showSetup)
        verify(t.overlay.visible)
        compare(t.setup.seen, "")
    }

    function test_freeLimitIsGroupedInTheLocale() {
        const t = makeRoot()
        t.setup.setFreeLimit(1234)
        const s = open(t)
        t.setup.useLocale(s.state, "en_US")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        compare(named(s, "setup.freeLimit").text, "1,234")
        t.setup.setFreeLimit(20000)
        compare(named(s, "setup.freeLimit").text, "20,000")
    }

    function test_escapeWithASheetBelowClosesOnlyTheCard() {
        const t = makeRoot()
        const sheet = findChild(t.root, "sheet.addBot")
        t.shell.model.showAddBot = true
        tryVerify(() => sheet.opened)
        open(t)
        keyClick(Qt.Key_Escape)
        verify(closed(t))
        verify(t.shell.model.showAddBot)
        verify(sheet.visible)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !t.shell.model.showAddBot)
    }

    function test_screenshotsOfEveryPageAndTheLightCardOnADarkWindow() {
        const t = makeRoot()
        const shots = shotComponent.createObject(testCase, { shell: t.shell })
        t.setup.addKey("groq", false)
        const s = open(t)
        for (const step of ["welcome", "freeADay", "addFree", "alreadyPay", "keyStorage"]) {
            compare(s.state.step, step)
            waitForItemPolished(s.card)
            verify(shots.screenshot(t.root, "setup-" + step) !== "")
            if (step !== "keyStorage")
                keyClick(Qt.Key_Return)
        }
        themeAppearance.mode = "dark"
        tryVerify(() => MacTheme.dark)
        verify(String(MacTheme.panel) !== String(MacTheme.light("panel")), "the window is dark")
        waitForItemPolished(s.card)
        compare(String(named(s, "setup.cardFill").color), "#ffffff")
        compare(String(findChild(named(s, "setup.back"), "fill").color), String(MacTheme.light("panel")))
        compare(String(findChild(named(s, "setup.next"), "fill").color), String(MacTheme.light("accent")))
        mouseClick(named(s, "setup.back"))
        mouseClick(named(s, "setup.back"))
        compare(s.state.step, "addFree")
        waitForItemPolished(s.card)
        verify(shots.screenshot(t.root, "setup-addFree-dark") !== "")
    }
}

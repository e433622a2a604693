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
}

import QtQuick
import QtTest
import Corvane.App
import Corvane.Design
import Corvane.TestSupport

TestCase {
    id: testCase
    name: "Toolbar"
    when: windowShown
    visible: true
    width: 1040
    height: 300

    Component {
        id: shellComponent
        ShellFixture {}
    }
    Component {
        id: toolbarComponent
        RootToolbar {
            width: testCase.width
        }
    }
    Component {
        id: indicatorComponent
        RelayIndicatorView {}
    }
    Component {
        id: stopComponent
        StopAllButton {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    function makeToolbar() {
        const shell = shellComponent.createObject(testCase)
        const toolbar = createTemporaryObject(toolbarComponent, testCase, { model: shell.model, commands: shell.commands })
        waitForItemPolished(toolbar)
        return { shell: shell, toolbar: toolbar }
    }

    function test_relayIndicator_data() {
        return [
            { tag: "signed out", state: "", text: "Relay not available yet", colour: "secondary" },
            { tag: "connecting", state: "connecting", text: "Relay connecting", colour: "#ff9500" },
            { tag: "reconnecting", state: "reconnecting", attempt: 3, text: "Relay reconnecting (attempt 3)", colour: "#ff9500" },
            { tag: "connected", state: "connected", text: "Relay connected", colour: "#34c759" },
            { tag: "disconnected", state: "disconnected", text: "Relay disconnected", colour: "secondary" },
            { tag: "stopped", state: "stopped", text: "Relay stopped", colour: "secondary" },
        ]
    }

    function test_relayIndicator(data) {
        const t = makeToolbar()
        if (data.state !== "")
            t.shell.setRelay(data.state, data.attempt || 0)
        const indicator = findChild(t.toolbar, "toolbar.relay")
        compare(findChild(indicator, "toolbar.relay.label").text, data.text)
        compare(indicator.Accessible.name, "Relay status: " + data.text)
        compare(indicator.toolTip, data.text)
        const expected = data.colour === "secondary" ? String(MacTheme.inkMuted) : data.colour
        compare(String(findChild(indicator, "toolbar.relay.icon").color), expected)
    }

    function test_stopPressedTwiceStopsTwice() {
        const button = createTemporaryObject(stopComponent, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" })
        compare(button.text, "Stop")
        compare(button.Accessible.name, "Stop all")
        compare(button.toolTip, "Stop all coordinator and worker tasks (Ctrl+Period, from the Run menu)")
        mouseClick(button)
        mouseClick(button)
        compare(spy.count, 2)
        verify(button.enabled)
    }

    function test_stopAllInTheToolbarStopsTheAgents() {
        const t = makeToolbar()
        mouseClick(findChild(t.toolbar, "toolbar.stopAll"))
        tryVerify(() => t.shell.model.stoppedAt !== undefined && !isNaN(t.shell.model.stoppedAt.getTime()))
    }

    function test_chatPropertiesFollowsTheInspectedAnswer() {
        const t = makeToolbar()
        const button = findChild(t.toolbar, "toolbar.chatProperties")
        verify(!button.enabled)
        mouseClick(button)
        verify(!t.shell.model.inspectorPresented)
        t.shell.inspectAnswer()
        verify(button.enabled)
        mouseClick(button)
        verify(t.shell.model.inspectorPresented)
        mouseClick(button)
        verify(!t.shell.model.inspectorPresented)
    }
}

// A main window of the application: its menus and shortcuts, the toolbar in its header and the
// root view as its content, over the application's shared models.
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

ApplicationWindow {
    id: window

    required property AppModel model
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    required property MacNavigation nav
    required property MacShellCommands commands
    property AccountGate gate: null
    property MacWebSignIn webSignIn: null

    // The shown agent conversation names the window in the agents section.
    title: window.nav.section === "agents" && window.model.selectedConversationTitle !== ""
           ? window.model.selectedConversationTitle : "Corvane"
    minimumWidth: window.leastWidth
    minimumHeight: 680
    width: 1180
    height: 760
    color: MacTheme.canvas

    /// The least width of the window without the Chat Properties pane.
    readonly property int leastWidth: rootView.leastWidth
    /// What opening the pane added to the window's width, given back when it closes.
    property int widenedBy: 0

    // The pane is a column of its own beside the section's screen, which keeps the room it has at
    // the window's least width: opening it widens a narrower window by what the pane needs, and
    // closing it gives that back, unless the window was resized in between.
    function makeRoomForPane() {
        const widened = window.leastWidth + rootView.paneHandleWidth + rootView.panePreferredWidth
        if (window.model.inspectorPresented) {
            window.minimumWidth = window.leastWidth + rootView.paneHandleWidth + rootView.paneLeastWidth
            window.widenedBy = Math.max(0, widened - window.width)
            if (window.widenedBy > 0)
                window.width = widened
        } else {
            window.minimumWidth = window.leastWidth
            if (window.widenedBy > 0 && window.width === widened)
                window.width -= window.widenedBy
            window.widenedBy = 0
        }
    }
    Connections {
        target: window.model
        function onInspectorPresentedChanged() { window.makeRoomForPane() }
    }
    Component.onCompleted: window.makeRoomForPane()

    menuBar: MacMenuBar {
        commands: window.commands
    }
    header: RootToolbar {
        model: window.model
        commands: window.commands
    }

    RootView {
        id: rootView
        objectName: "root"
        anchors.fill: parent
        model: window.model
        workspace: window.workspace
        appearance: window.appearance
        nav: window.nav
        commands: window.commands
        gate: window.gate
        webSignIn: window.webSignIn
    }
}

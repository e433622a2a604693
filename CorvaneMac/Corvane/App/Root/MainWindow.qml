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
    // The window this one was opened from (File → New Window), if any: this one opens on its
    // screen, a step from it.
    property Window opener: null

    // The shown agent conversation names the window in the agents section.
    title: window.nav.section === "agents" && window.model.selectedConversationTitle !== ""
           ? window.model.selectedConversationTitle : "Corvane"
    minimumWidth: rootView.leastWidth
    minimumHeight: 680
    // The preferred first size; WindowPlacement fits it to the screen.
    width: 1180
    height: 760
    color: MacTheme.canvas

    // Opening the Chat Properties pane widens a narrow window so the section's screen keeps its
    // room, as far as the window's screen allows; closing it gives that back.
    PaneRoom {
        id: paneRoom
        leastWidth: rootView.leastWidth
        paneWidth: rootView.paneHandleWidth + rootView.panePreferredWidth
        paneLeastWidth: rootView.paneHandleWidth + rootView.paneLeastWidth
    }
    function makeRoomForPane() {
        paneRoom.fit(window, window.model.inspectorPresented)
    }
    Connections {
        target: window.model
        function onInspectorPresentedChanged() { window.makeRoomForPane() }
    }
    WindowPlacement {
        id: placement
    }
    Component.onCompleted: {
        placement.place(window, window.opener)
        window.makeRoomForPane()
    }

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

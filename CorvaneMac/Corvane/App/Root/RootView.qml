// The whole content of a main window: the roster banner across the top, the rail beside the
// current section's screen, the inspector column, the three sheets and the set-up overlay. It
// shows model values only; only the current section's screen exists, so leaving a section drops
// that screen's typed text, filters and popovers. A sheet or the set-up overlay shows only in the
// window it was asked for in, and only that window closes it (the commands' sheet holders).
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Item {
    id: root

    required property AppModel model
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    required property MacNavigation nav
    required property MacShellCommands commands
    property AccountGate gate: null
    /// The browser sign-in that the sign-in sheet and the settings screen start Google sign-in with.
    property MacWebSignIn webSignIn: null

    /// The file of the screen that the section content shows now (a screen of this module). A
    /// screen's file, and the files it uses, load when its section is first shown, so the window's
    /// first frame waits only for the screen it shows.
    readonly property string currentScreen: {
        switch (nav.section) {
        case "chat": return nav.chatPage === "botFailover" ? "../Failover/MacBotFailoverView.qml" : "../Chat/MacChatView.qml"
        case "keys": return "../Connections/MacKeysView.qml"
        case "receipts": return "../Receipts/MacReceiptsView.qml"
        case "discover": return "../Discover/MacDiscoverView.qml"
        case "settings": return "../Settings/MacSettingsView.qml"
        case "agents": return "AgentsScreen.qml"
        default: return ""
        }
    }
    /// The least width the rail and the section's screens are laid out for: the window's least width.
    readonly property int leastWidth: 1040
    /// The Chat Properties pane's least and preferred widths; the window makes room for it.
    readonly property int paneLeastWidth: 280
    readonly property int panePreferredWidth: 320
    /// The width of the split handle between the screen and the pane.
    readonly property int paneHandleWidth: 6

    /// Which root shows each sheet and the set-up overlay.
    readonly property MacSheetHolders sheets: root.commands.sheets

    /// The file the content holds now, so that a screen is made again only when the file changes.
    property string shownScreen: ""

    /// The models a screen is made over; they stay the same for the root's lifetime.
    function screenProperties(file) {
        switch (file) {
        case "../Receipts/MacReceiptsView.qml": return { workspace: root.workspace }
        case "../Settings/MacSettingsView.qml":
            return { nav: root.nav, model: root.model, workspace: root.workspace, appearance: root.appearance,
                     gate: root.gate, webSignIn: root.webSignIn }
        case "AgentsScreen.qml": return { model: root.model }
        default: return { nav: root.nav, workspace: root.workspace }
        }
    }

    function showScreen() {
        const file = root.currentScreen
        if (file === root.shownScreen)
            return
        root.shownScreen = file
        if (file === "")
            content.source = ""
        else
            content.setSource(Qt.resolvedUrl(file), root.screenProperties(file))
    }

    onCurrentScreenChanged: root.showScreen()
    Component.onCompleted: {
        root.sheets.addRoot(root)
        root.commands.bootstrapWorkspace()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RosterUnavailableBanner {
            Layout.fillWidth: true
            visible: root.model.rosterError !== ""
            message: root.model.rosterError
            onRetry: root.commands.retryRoster()
        }

        SplitView {
            objectName: "root.split"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal
            handle: Rectangle {
                implicitWidth: root.paneHandleWidth
                color: SplitHandle.pressed || SplitHandle.hovered ? MacTheme.rule : MacTheme.canvas
            }

            // The rail and the section's screen. They are laid out at no less than the window's
            // least width, however the pane is dragged; where the window cannot give them that
            // beside the pane (a screen too narrow for both), the pane keeps its least width and
            // this side scrolls sideways, following the keyboard focus, so every control of both
            // stays reachable.
            Flickable {
                id: screenSide

                objectName: "root.screenSide"
                SplitView.fillWidth: true
                SplitView.minimumWidth: Math.min(root.width - root.paneLeastWidth - root.paneHandleWidth, root.leastWidth)
                contentWidth: Math.max(width, root.leastWidth)
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                // Wheel and drag stay with the screen's own lists and fields; the bar scrolls.
                interactive: false
                clip: true
                ScrollBar.horizontal: ScrollBar {
                    id: sideBar

                    objectName: "root.screenSide.bar"
                    policy: screenSide.contentWidth > screenSide.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                /// Scrolls `item`, when it lies on this side, fully into view where it fits.
                function reveal(item) {
                    if (!item || screenSide.contentWidth <= screenSide.width)
                        return
                    let inside = item
                    while (inside && inside !== screenSide.contentItem)
                        inside = inside.parent
                    if (!inside)
                        return
                    const box = item.mapToItem(screenSide.contentItem, 0, 0, item.width, item.height)
                    const last = screenSide.contentWidth - screenSide.width
                    if (box.x + box.width > screenSide.contentX + screenSide.width)
                        screenSide.contentX = Math.min(last, box.x + box.width - screenSide.width)
                    if (box.x < screenSide.contentX)
                        screenSide.contentX = Math.max(0, box.x)
                }
                Connections {
                    target: screenSide.Window.window
                    function onActiveFocusItemChanged() { screenSide.reveal(screenSide.Window.window.activeFocusItem) }
                }
                onWidthChanged: if (screenSide.contentX > screenSide.contentWidth - screenSide.width)
                                    screenSide.contentX = Math.max(0, screenSide.contentWidth - screenSide.width)

                RowLayout {
                    width: screenSide.contentWidth
                    height: screenSide.height - (sideBar.visible ? sideBar.height : 0)
                    spacing: 0

                    MacRailView {
                        Layout.fillHeight: true
                        nav: root.nav
                        workspace: root.workspace
                        appearance: root.appearance
                        gate: root.gate
                    }
                    Loader {
                        id: content

                        objectName: "root.content"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Component.onCompleted: root.showScreen()
                    }
                }
            }

            InspectorPane {
                visible: root.model.inspectorPresented
                SplitView.minimumWidth: root.paneLeastWidth
                // Narrower than its preferred width where the screen's side would otherwise get
                // less than its least width: the split never lays out past the window's edge.
                SplitView.preferredWidth: Math.max(root.paneLeastWidth, Math.min(root.panePreferredWidth,
                    root.width - root.paneHandleWidth - screenSide.SplitView.minimumWidth))
                SplitView.maximumWidth: 420
                model: root.model
            }
        }
    }

    RootSheet {
        id: newConversationSheet

        objectName: "sheet.newConversation"
        visible: root.sheets.newConversation === root
        contentItem: SheetContent {
            active: newConversationSheet.visible
            file: "../Roster/NewConversationSheet.qml"
            models: ({ model: root.model, nav: root.nav })
        }
        onDismissed: root.sheets.dismiss(MacSheetHolders.NewConversation, root)
    }
    RootSheet {
        id: addBotSheet

        objectName: "sheet.addBot"
        visible: root.sheets.addBot === root
        contentItem: SheetContent {
            active: addBotSheet.visible
            file: "../Roster/BotEditorSheet.qml"
            models: ({ model: root.model })
        }
        onDismissed: root.sheets.dismiss(MacSheetHolders.AddBot, root)
    }
    RootSheet {
        id: signInSheet

        objectName: "sheet.signIn"
        visible: root.gate !== null && root.sheets.signIn === root
        contentItem: SheetContent {
            active: signInSheet.visible
            file: "../SignIn/MacSignInSheet.qml"
            models: ({ gate: root.gate, appearance: root.appearance, webSignIn: root.webSignIn })
        }
        onDismissed: root.sheets.dismiss(MacSheetHolders.SignIn, root)
    }
    SetupOverlay {
        visible: root.sheets.setup === root
        nav: root.nav
        workspace: root.workspace
        commands: root.commands
    }
}

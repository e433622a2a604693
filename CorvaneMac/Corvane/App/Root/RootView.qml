// The whole content of a main window: the roster banner across the top, the rail beside the
// current section's screen, the inspector column, the three sheets and the set-up overlay. It
// shows model values only; only the current section's screen exists, so leaving a section drops
// that screen's typed text, filters and popovers.
// Screens are made from components of this file by Loaders; Qt 6.4's Loader cannot make bound
// components, so the components reach the file's ids through their context.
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

    /// The screen that the section content shows now (a screen component of this module).
    readonly property Component currentScreen: {
        switch (nav.section) {
        case "chat": return nav.chatPage === "botFailover" ? failoverScreen : chatScreen
        case "keys": return keysScreen
        case "receipts": return receiptsScreen
        case "discover": return discoverScreen
        case "settings": return settingsScreen
        case "agents": return agentsScreen
        default: return null
        }
    }

    Component.onCompleted: root.commands.bootstrapWorkspace()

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

            RowLayout {
                SplitView.fillWidth: true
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
                    sourceComponent: root.currentScreen
                }
            }

            InspectorPane {
                visible: root.model.inspectorPresented
                SplitView.minimumWidth: 280
                SplitView.preferredWidth: 320
                SplitView.maximumWidth: 420
                model: root.model
            }
        }
    }

    Component {
        id: chatScreen

        MacChatView {
            nav: root.nav
            workspace: root.workspace
        }
    }
    Component {
        id: failoverScreen

        MacBotFailoverView {
            nav: root.nav
            workspace: root.workspace
        }
    }
    Component {
        id: keysScreen

        MacKeysView {
            nav: root.nav
            workspace: root.workspace
        }
    }
    Component {
        id: receiptsScreen

        MacReceiptsView {
            workspace: root.workspace
        }
    }
    Component {
        id: discoverScreen

        MacDiscoverView {
            nav: root.nav
            workspace: root.workspace
        }
    }
    Component {
        id: settingsScreen

        MacSettingsView {
            nav: root.nav
            model: root.model
            workspace: root.workspace
            appearance: root.appearance
            gate: root.gate
            webSignIn: root.webSignIn
        }
    }
    Component {
        id: agentsScreen

        RowLayout {
            objectName: "root.agents"
            spacing: 0

            SidebarView {
                objectName: "root.agents.sidebar"
                Layout.preferredWidth: 250
                Layout.minimumWidth: 250
                Layout.maximumWidth: 250
                Layout.fillHeight: true
                model: root.model
            }
            Rectangle {
                objectName: "root.agents.divider"
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: MacTheme.rule
            }
            ConversationDetailView {
                objectName: "root.agents.detail"
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: root.model
            }
        }
    }

    RootSheet {
        id: newConversationSheet

        objectName: "sheet.newConversation"
        visible: root.model.showNewConversation
        contentItem: Loader {
            active: newConversationSheet.visible
            sourceComponent: Component {
                NewConversationSheet {
                    model: root.model
                }
            }
        }
        onDismissed: root.model.showNewConversation = false
    }
    RootSheet {
        id: addBotSheet

        objectName: "sheet.addBot"
        visible: root.model.showAddBot
        contentItem: Loader {
            active: addBotSheet.visible
            sourceComponent: Component {
                BotEditorSheet {
                    model: root.model
                }
            }
        }
        onDismissed: root.model.showAddBot = false
    }
    RootSheet {
        id: signInSheet

        objectName: "sheet.signIn"
        visible: root.gate !== null && root.gate.signInSheetPresented
        contentItem: Loader {
            active: signInSheet.visible
            sourceComponent: Component {
                MacSignInSheet {
                    gate: root.gate
                    appearance: root.appearance
                    webSignIn: root.webSignIn
                }
            }
        }
        onDismissed: {
            if (root.gate !== null && root.gate.signInSheetPresented)
                root.gate.dismissSignInSheet()
        }
    }
    SetupOverlay {
        visible: root.nav.showSetup
        nav: root.nav
        workspace: root.workspace
        commands: root.commands
    }
}

// The application's menus. Every item acts on the shared models through the commands object,
// whichever window it was chosen in. While a modal shows in the window, the items that would
// change the screen behind it or open another modal are disabled, shortcuts included: what the
// modal holds is not dropped unseen. The others are always enabled.
pragma ComponentBehavior: Bound
import QtQml
import QtQuick
import QtQuick.Controls
import Corvane.App
import Corvane.Design

MenuBar {
    id: bar

    required property MacShellCommands commands

    /// A modal shows in this window.
    readonly property bool behindModal: MacModalScope.open

    objectName: "menuBar"
    background: Rectangle {
        implicitHeight: 26
        color: MacTheme.panel
    }
    delegate: MenuBarItem {
        id: item

        contentItem: Text {
            text: item.text.replace("&", "")
            textFormat: Text.PlainText
            font: CVFont.sans(13, Font.Normal)
            color: MacTheme.ink
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: item.highlighted ? MacTheme.raised : "transparent"
        }
    }

    Menu {
        title: "File"

        Action {
            objectName: "menu.newChat"
            enabled: !bar.behindModal
            text: "New Chat"
            shortcut: "Ctrl+N"
            onTriggered: bar.commands.newChat()
        }
        Action {
            objectName: "menu.newCoordinatorConversation"
            enabled: !bar.behindModal
            text: "New Coordinator Conversation"
            shortcut: "Ctrl+Shift+N"
            onTriggered: bar.commands.newCoordinatorConversation()
        }
        Action {
            objectName: "menu.newWindow"
            text: "New Window"
            onTriggered: bar.commands.newWindow()
        }
    }
    Menu {
        title: "Corvane"

        Action {
            objectName: "menu.settings"
            enabled: !bar.behindModal
            text: "Settings\u2026"
            shortcut: "Ctrl+,"
            onTriggered: bar.commands.openSettings()
        }
        Action {
            objectName: "menu.setupAssistant"
            enabled: !bar.behindModal
            text: "Run Setup Assistant\u2026"
            onTriggered: bar.commands.runSetupAssistant()
        }
        MenuSeparator {}
        Action {
            objectName: "menu.quit"
            text: "Quit"
            shortcut: "Ctrl+Q"
            onTriggered: bar.commands.quit()
        }
    }
    Menu {
        id: goMenu
        title: "Go"

        // One item per section the commands list, ahead of the separator.
        Instantiator {
            model: bar.commands.goItems
            delegate: Action {
                required property var modelData
                objectName: "menu.go." + modelData.section
                enabled: !bar.behindModal
                text: modelData.title
                shortcut: modelData.shortcut
                onTriggered: bar.commands.go(modelData.section)
            }
            onObjectAdded: (index, object) => goMenu.insertAction(index, object)
            onObjectRemoved: (index, object) => goMenu.removeAction(object)
        }
        MenuSeparator {}
        Action {
            objectName: "menu.modelPicker"
            enabled: !bar.behindModal
            text: "Model Picker\u2026"
            shortcut: "Ctrl+K"
            onTriggered: bar.commands.openModelPicker()
        }
    }
    Menu {
        title: "Run"

        Action {
            objectName: "menu.stop"
            text: "Stop"
            shortcut: "Ctrl+."
            onTriggered: bar.commands.stop()
        }
    }
}

// The application's menus. Every item acts on the shared models through the commands object,
// whichever window it was chosen in. While a modal shows in any window, the items that would
// change the screen behind it or open another modal are disabled in every window, shortcuts
// included: the windows show one screen, so what the modal holds is not dropped unseen. The
// others are always enabled.
//
// From the keyboard: F10 opens the first menu, Alt and a title's access letter (underlined while
// Alt is held) opens that menu, both with the first item highlighted; the arrow keys move between
// menus and items, Return runs the highlighted item, and Escape closes the menu, giving the focus
// back to what had it.
pragma ComponentBehavior: Bound
import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvane.App
import Corvane.Design

MenuBar {
    id: bar

    required property MacShellCommands commands

    /// A modal shows in a window.
    readonly property bool behindModal: MacModalScope.anyOpen

    /// A menu was opened from the keyboard and the bar is still in use: menus opened now show
    /// their first item highlighted and the access letters show.
    property bool keyboardMode: false
    readonly property var titles: {
        const list = []
        for (let i = 0; i < bar.count; ++i)
            list.push(bar.menuAt(i).title)
        return list
    }
    /// Each title's access letter, by its place in `titles`.
    readonly property var letters: MacMenuKeys.accessLetters(bar.titles)

    /// Opens the menu of the bar item `item` from the keyboard, with its first item highlighted.
    function openFromKeyboard(item: T.MenuBarItem) {
        bar.keyboardMode = true
        if (item.menu.visible)
            item.menu.currentIndex = 0
        else
            item.triggered()
    }
    function menuOpened(menu: T.Menu) {
        if (bar.keyboardMode)
            menu.currentIndex = 0
    }
    function menuClosed() {
        afterClose.restart()
    }

    // Moving to the next menu closes one and opens the other: the bar looks once both happened.
    Timer {
        id: afterClose
        interval: 0
        onTriggered: {
            for (let i = 0; i < bar.count; ++i) {
                if (bar.menuAt(i).visible)
                    return
            }
            bar.keyboardMode = false
        }
    }

    objectName: "menuBar"
    background: Rectangle {
        implicitHeight: 26
        color: MacTheme.panel
    }
    delegate: T.MenuBarItem {
        id: item

        readonly property int letterAt: {
            const place = bar.titles.indexOf(item.text)
            return place >= 0 ? bar.letters[place] : -1
        }

        objectName: "menuBar." + item.text
        implicitWidth: Math.ceil(titleWidth.advanceWidth) + 1 + leftPadding + rightPadding
        implicitHeight: 26
        leftPadding: 10
        rightPadding: 10
        font: CVFont.sans(13, Font.Normal)
        onPressed: bar.keyboardMode = false

        TextMetrics {
            id: titleWidth
            font: item.font
            text: item.text
        }
        TextMetrics {
            id: beforeLetter
            font: item.font
            text: item.letterAt > 0 ? item.text.substring(0, item.letterAt) : ""
        }
        TextMetrics {
            id: letterWidth
            font: item.font
            text: item.letterAt >= 0 ? item.text.charAt(item.letterAt) : ""
        }
        FontMetrics {
            id: line
            font: item.font
        }

        contentItem: Item {
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                textFormat: Text.PlainText
                font: item.font
                color: MacTheme.ink
            }
            Rectangle {
                objectName: "menuBar.accessLetter"
                visible: item.letterAt >= 0 && (MacMenuKeys.altHeld || bar.keyboardMode)
                x: beforeLetter.advanceWidth
                y: Math.round((parent.height - line.height) / 2 + line.ascent + 2)
                width: letterWidth.advanceWidth
                height: 1
                color: MacTheme.ink
            }
        }
        background: Rectangle {
            radius: 5
            color: item.highlighted ? MacTheme.accentSoft : "transparent"
        }

        Shortcut {
            sequence: item.letterAt >= 0 ? "Alt+" + item.text.charAt(item.letterAt) : ""
            enabled: item.letterAt >= 0
            onActivated: bar.openFromKeyboard(item)
        }
    }

    Shortcut {
        sequence: "F10"
        enabled: bar.count > 0
        onActivated: bar.openFromKeyboard(bar.itemAt(0) as T.MenuBarItem)
    }

    MacMenu {
        id: fileMenu
        title: "File"
        onOpened: bar.menuOpened(fileMenu)
        onClosed: bar.menuClosed()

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
    MacMenu {
        id: appMenu
        title: "Corvane"
        onOpened: bar.menuOpened(appMenu)
        onClosed: bar.menuClosed()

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
        MacMenuSeparator {}
        Action {
            objectName: "menu.quit"
            text: "Quit"
            shortcut: "Ctrl+Q"
            onTriggered: bar.commands.quit()
        }
    }
    MacMenu {
        id: goMenu
        title: "Go"
        onOpened: bar.menuOpened(goMenu)
        onClosed: bar.menuClosed()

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
        MacMenuSeparator {}
        Action {
            objectName: "menu.modelPicker"
            enabled: !bar.behindModal
            text: "Model Picker\u2026"
            shortcut: "Ctrl+K"
            onTriggered: bar.commands.openModelPicker()
        }
    }
    MacMenu {
        id: runMenu
        title: "Run"
        onOpened: bar.menuOpened(runMenu)
        onClosed: bar.menuClosed()

        Action {
            objectName: "menu.stop"
            text: "Stop"
            shortcut: "Ctrl+."
            onTriggered: bar.commands.stop()
        }
    }
}

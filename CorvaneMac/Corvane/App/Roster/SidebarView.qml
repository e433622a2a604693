// The agents section's left column: its header with "New Conversation", then one list of the
// conversations (newest first, the model's selection highlighted) followed by the active bots with
// "Add Bot...". The arrow keys move the selection, kept in view, and Enter selects; only
// conversation rows can be selected. Tab goes on to the bot rows, made for it, and the arrow keys
// move between them. A bot's menu renames it in a dialog or archives it at once (the focus then
// goes to the neighbouring row); a failed rename or archive shows its one text in the "Bot roster"
// dialog. Everything shown is the model's, read live; the sidebar's own state (rename dialog,
// error text, selected row) lives in its SidebarState.
// Qt 6.4's ListView cannot make bound header and footer components, so the list's components
// reach the file's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: sidebar

    required property AppModel model

    color: MacTheme.panel

    /// The height of a conversation row.
    readonly property real rowHeight: 28

    /// Shows `text` whole beside `item`, or hides the tip for an empty text. One tip serves
    /// every row, so a row costs no popup of its own.
    function showTip(item: Item, text: string) {
        if (text === "" || !item.Window.window) {
            rowTip.close()
            return
        }
        rowTip.parent = item
        rowTip.text = text
        rowTip.open()
    }

    /// Opens a bot's menu at a point of its row; from the keyboard with the first item current.
    function openMenu(row: BotRow, x: real, y: real, keyboard: bool) {
        const menu = botMenu.createObject(row, { botId: row.botId }) as MacMenu
        menu.popup(row, x, y)
        if (keyboard)
            menu.currentIndex = 0
    }

    /// The list itself has the keyboard focus (not one of its bot rows): the selected row shows
    /// the focus mark.
    readonly property bool listFocused: list.activeFocus && list.Window.activeFocusItem === list

    // The list taking the focus itself brings its selection into view.
    onListFocusedChanged: if (listFocused) showSelection()

    /// Scrolls the list so that the selected conversation is in view; the first one with the
    /// section header above it.
    function showSelection() {
        if (viewState.selectedRow === 0)
            list.positionViewAtBeginning()
        else if (viewState.selectedRow > 0)
            list.positionViewAtIndex(viewState.selectedRow, ListView.Contain)
    }

    /// Gives the keyboard focus to the list itself, taking it from a bot row or "Add Bot...",
    /// which would otherwise keep it inside the list's focus scope.
    function focusList() {
        const inside = []
        for (let item = list.Window.activeFocusItem; item; item = item.parent) {
            if (item === list) {
                for (const held of inside)
                    held.focus = false
                break
            }
            inside.push(item)
        }
        list.forceActiveFocus()
    }

    /// Focuses the bot row at `row` of the footer; past the last one "Add Bot...", before the
    /// first one the list.
    function focusBot(row: int) {
        const footer = list.footerItem
        if (!footer)
            return
        footer.reached = true
        if (row < 0)
            focusList()
        else if (row < footer.botCount)
            footer.botAt(row).forceActiveFocus()
        else
            footer.addBotButton.forceActiveFocus()
    }

    SidebarState {
        id: viewState
        model: sidebar.model
    }

    // A selection made by the model (a new conversation) comes into view once the list has its
    // new row; a conversation started while the focus was in the list takes the focus there,
    // checked once the sheet that started it has closed and handed its focus back.
    Connections {
        target: viewState
        function onSelectedRowChanged() {
            afterListChange.restart()
        }
    }
    Connections {
        target: viewState.conversations
        function onRowsInserted(parent, first, last) {
            if (first === 0) {
                afterListChange.takeFocus = true
                afterListChange.restart()
            }
        }
    }
    Timer {
        id: afterListChange

        property bool takeFocus: false

        interval: 0
        onTriggered: {
            if (takeFocus && list.activeFocus)
                sidebar.focusList()
            takeFocus = false
            sidebar.showSelection()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "agents.sidebar.header"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            Layout.leftMargin: 14
            Layout.rightMargin: 8
            spacing: 6

            Text {
                Layout.fillWidth: true
                text: "Corvane"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: CVFont.sans(13, Font.Bold)
                color: MacTheme.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            T.AbstractButton {
                id: newConversation
                objectName: "agents.sidebar.newConversation"
                implicitWidth: 28
                implicitHeight: 28
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "New Conversation"
                Accessible.description: "New conversation (Ctrl+Shift+N)"
                onClicked: sidebar.model.showNewConversation = true
                onHoveredChanged: hovered && Window.window ? newConversationTip.open() : newConversationTip.close()
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "square.and.pencil"
                        size: 15
                        color: MacTheme.inkMuted
                    }
                }
                background: Rectangle {
                    radius: 6
                    color: newConversation.hovered ? MacTheme.raised : "transparent"

                    MacFocusMark {
                        shown: newConversation.visualFocus
                        cornerRadius: parent.radius
                        outset: 0
                    }
                }
                MacToolTip {
                    id: newConversationTip
                    delay: 600
                    text: "New conversation (Ctrl+Shift+N)"
                }
            }
        }

        MacListView {
            id: list
            objectName: "agents.sidebar.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // An empty list has nothing to show the focus on or to act on: no stop then.
            activeFocusOnTab: count > 0
            keyNavigationEnabled: false
            highlightFollowsCurrentItem: false
            // No current item: the view would give it the focus whenever it changes, taking the
            // focus from a bot row when a new conversation is selected. The selection is drawn
            // by the rows and kept in view by showSelection().
            currentIndex: -1
            model: viewState.conversations
            ScrollBar.vertical: ScrollBar {}

            Accessible.role: Accessible.List
            Accessible.name: "Conversations"

            Keys.onUpPressed: {
                viewState.moveSelection(-1)
                sidebar.showSelection()
            }
            Keys.onDownPressed: {
                viewState.moveSelection(1)
                sidebar.showSelection()
            }
            Keys.onReturnPressed: viewState.select(Math.max(0, viewState.selectedRow))
            Keys.onEnterPressed: viewState.select(Math.max(0, viewState.selectedRow))
            // Tab from the list goes on to the bot rows, so they are made before it moves.
            onActiveFocusChanged: if (activeFocus && footerItem) footerItem.reached = true

            header: Column {
                width: list.width

                SidebarSectionHeader {
                    objectName: "agents.sidebar.conversations"
                    text: "Conversations"
                }
                Text {
                    objectName: "agents.sidebar.empty"
                    visible: list.count === 0
                    x: 14
                    height: visible ? 26 : 0
                    verticalAlignment: Text.AlignVCenter
                    text: "No conversations yet"
                    textFormat: Text.PlainText
                    font: CVFont.sans(13, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }

            delegate: SidebarConversationRow {
                width: list.width
                height: sidebar.rowHeight
                selected: index === viewState.selectedRow
                // Without a selection, the first row is the one that Return would select.
                focusMark: sidebar.listFocused && (selected || (index === 0 && viewState.selectedRow < 0))
                onClicked: viewState.select(index)
                onTipRequested: text => sidebar.showTip(this, text)
            }

            // The bot rows are made once the section first comes near the shown part of the list,
            // so a long list of conversations opens without making rows that nobody sees yet.
            footer: Column {
                id: bots

                // Where the section starts, from the rows' fixed height (the footer's own place
                // is not known until the list has laid out).
                readonly property real sectionTop: (list.headerItem ? list.headerItem.height : 0) + list.count * sidebar.rowHeight
                readonly property bool near: sectionTop < list.contentY - list.originY + list.height + 400
                property bool reached: near
                readonly property int botCount: botRepeater.count
                readonly property Item addBotButton: addBot

                function botAt(row: int): Item {
                    return botRepeater.itemAt(row)
                }

                width: list.width
                onNearChanged: if (near) reached = true

                Item {
                    width: 1
                    height: 8
                }
                SidebarSectionHeader {
                    objectName: "agents.sidebar.bots"
                    text: "Bots"
                }
                // A focused bot row that went (archived) hands the focus on once the rows have
                // settled: to the row that took its place, else the one before it, else (through
                // focusBot) to "Add Bot...".
                Timer {
                    id: afterBotRemoval

                    property int row: 0

                    interval: 0
                    onTriggered: sidebar.focusBot(row > 0 && !botRepeater.itemAt(row) ? row - 1 : row)
                }
                Repeater {
                    id: botRepeater

                    model: bots.reached ? viewState.bots : null
                    onItemRemoved: (index, item) => {
                        if (item.activeFocus) {
                            afterBotRemoval.row = index
                            afterBotRemoval.restart()
                        }
                    }

                    BotRow {
                        required property int index

                        width: bots.width
                        isCoordinator: botId === sidebar.model.primaryCoordinatorId
                        sidebarState: viewState
                        onMenuRequested: (x, y, keyboard) => sidebar.openMenu(this, x, y, keyboard)
                        onTipRequested: text => sidebar.showTip(this, text)
                        Keys.onUpPressed: sidebar.focusBot(index - 1)
                        Keys.onDownPressed: sidebar.focusBot(index + 1)
                    }
                }
                T.AbstractButton {
                    id: addBot
                    objectName: "agents.sidebar.addBot"
                    width: bots.width
                    implicitHeight: 30
                    leftPadding: 14
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    text: "Add Bot..."
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    onClicked: sidebar.model.showAddBot = true
                    Keys.onUpPressed: sidebar.focusBot(botRepeater.count - 1)
                    Keys.onDownPressed: {}
                    contentItem: Row {
                        spacing: 6
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "plus"
                            size: 12
                            color: MacTheme.link
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: addBot.text
                            textFormat: Text.PlainText
                            font: CVFont.sans(13, Font.Normal)
                            color: addBot.hovered ? MacTheme.ink : MacTheme.link
                        }
                    }
                    background: Rectangle {
                        x: 6
                        width: addBot.width - 12
                        radius: 6
                        color: "transparent"

                        MacFocusMark {
                            shown: addBot.visualFocus
                            cornerRadius: parent.radius
                            outset: 0
                        }
                    }
                }
                Item {
                    width: 1
                    height: 8
                }
            }
        }
    }

    MacToolTip {
        id: rowTip
        objectName: "agents.sidebar.tip"
        delay: 600
    }

    // Made for each opening and gone once closed.
    Component {
        id: botMenu

        MacMenu {
            id: menu

            required property string botId

            objectName: "agents.sidebar.bot.menu"
            onClosed: {
                // The focus goes back to the row unless what the menu ran took it (the rename
                // dialog); an archived row hands it on to its neighbour when it goes.
                const row = menu.parent as Item
                const focused = row ? row.Window.activeFocusItem : null
                if (row && (!focused || focused === row.Window.contentItem))
                    row.forceActiveFocus(Qt.PopupFocusReason)
                destroy()
            }

            MacMenuItem {
                objectName: "agents.sidebar.bot.menu.rename"
                text: "Rename..."
                onTriggered: {
                    // The row has the focus back when the dialog closes.
                    renameDialog.opener = menu.parent as Item
                    viewState.beginRename(menu.botId)
                }
            }
            MacMenuItem {
                objectName: "agents.sidebar.bot.menu.archive"
                text: "Archive"
                destructive: true
                onTriggered: viewState.archive(menu.botId)
            }
        }
    }

    SidebarDialog {
        id: renameDialog
        objectName: "agents.sidebar.rename"
        title: "Rename bot"
        message: "Up to 40 characters."
        visible: viewState.renamingId !== ""
        onAboutToShow: nameField.text = viewState.renameText
        onOpened: {
            nameField.forceActiveFocus()
            nameField.selectAll()
        }
        onClosed: viewState.cancelRename()

        MacInputField {
            id: nameField
            objectName: "agents.sidebar.rename.field"
            Layout.fillWidth: true
            placeholderText: "Name"
            Accessible.name: "Name"
            onTextEdited: viewState.renameText = text
            onAccepted: viewState.saveRename()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            MacButton {
                objectName: "agents.sidebar.rename.cancel"
                kind: "outline"
                size: "compact"
                text: "Cancel"
                focusPolicy: Qt.StrongFocus
                onClicked: viewState.cancelRename()
            }
            MacButton {
                objectName: "agents.sidebar.rename.save"
                kind: "primary"
                size: "compact"
                text: "Save"
                focusPolicy: Qt.StrongFocus
                onClicked: viewState.saveRename()
            }
        }
    }

    SidebarDialog {
        objectName: "agents.sidebar.error"
        title: "Bot roster"
        message: viewState.errorMessage
        visible: viewState.errorMessage !== ""
        onOpened: errorOk.forceActiveFocus()
        onClosed: viewState.errorMessage = ""

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4

            Item {
                Layout.fillWidth: true
            }
            MacButton {
                id: errorOk
                objectName: "agents.sidebar.error.ok"
                kind: "primary"
                size: "compact"
                text: "OK"
                focusPolicy: Qt.StrongFocus
                onClicked: viewState.errorMessage = ""
            }
        }
    }
}

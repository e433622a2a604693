// One saved session under its agent: its title resumes it; while the pointer is over the row a
// trash button asks to delete it. A secondary click offers the same two actions, and so do the
// Menu key and Shift+F10 on the focused row; Delete on it asks as the trash does.
// The trash and the menu are made on demand; Qt 6.4's Loader cannot make bound components, so
// they reach the row through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: session

    required property int index
    required property string conversationID
    required property string title
    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property RailState railState

    readonly property bool active: workspace.activeConversationID === conversationID && nav.section === "chat"
    readonly property bool hovered: railState.hoveredRecent === conversationID

    /// Resumes at once on the chat page; the transcript follows when the store has answered.
    function resume() {
        session.workspace.resume(session.conversationID)
        session.nav.openChat()
    }

    objectName: "rail.sessionRow." + index
    implicitHeight: 32
    radius: 10
    color: active || hovered ? MacTheme.raised : "transparent"

    HoverHandler {
        onHoveredChanged: hovered ? session.railState.enterRecent(session.conversationID)
                                  : session.railState.leaveRecent(session.conversationID)
    }
    /// Opens the row's menu: at the pointer, or from the keyboard under the title with its first
    /// item current.
    function openMenu(keyboard: bool) {
        const menu = contextMenu.createObject(session) as MacMenu
        if (!keyboard) {
            menu.popup()
            return
        }
        menu.popup(resumeButton, 12, resumeButton.height)
        menu.currentIndex = 0
    }

    // After its delete confirmation has gone, the row that asked or the deleted row's neighbour
    // takes the focus.
    Connections {
        target: session.railState
        function onFocusSessionWanted(conversationID: string) {
            if (conversationID === session.conversationID)
                resumeButton.forceActiveFocus()
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: session.openMenu(false)
    }

    // The resume button takes the row but its trash: the row is ringed for it.
    MacFocusMark {
        shown: resumeButton.visualFocus
        cornerRadius: parent.radius
        outset: 0
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 10
        spacing: 6

        T.AbstractButton {
            id: resumeButton
            objectName: "rail.recent." + session.index
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            Accessible.role: Accessible.Button
            Accessible.name: "Resume chat"
            Accessible.description: session.title
            onClicked: session.resume()
            Keys.onDeletePressed: session.railState.askToDelete(session.conversationID)
            Keys.onMenuPressed: session.openMenu(true)
            Keys.onPressed: event => {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                    session.openMenu(true)
                    event.accepted = true
                }
            }
            contentItem: Text {
                text: session.title
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font: CVFont.sans(12.5, Font.Medium)
                color: session.active ? MacTheme.ink : MacTheme.inkMuted
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            background: Item {}
        }
        // The trash is made while the pointer is over the row, so a fold opens with plain rows.
        Loader {
            active: session.hovered
            visible: active
            sourceComponent: T.AbstractButton {
                id: trash
                objectName: "rail.recent.delete." + session.index
                implicitWidth: 24
                implicitHeight: 24
                Accessible.role: Accessible.Button
                Accessible.name: "Delete chat"
                onClicked: session.railState.askToDelete(session.conversationID)
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "trash"
                        size: 11.5
                        color: MacTheme.danger
                    }
                }
                background: Item {
                    MacFocusMark {
                        shown: trash.visualFocus
                        cornerRadius: 6
                        outset: 0
                    }
                }
            }
        }
    }

    // Made on a secondary click and gone once closed.
    Component {
        id: contextMenu
        MacMenu {
            onClosed: destroy()
            MacMenuItem {
                objectName: "rail.recent.menu.resume"
                text: "Resume"
                onTriggered: session.resume()
            }
            MacMenuItem {
                objectName: "rail.recent.menu.delete"
                text: "Delete\u2026"
                onTriggered: session.railState.askToDelete(session.conversationID)
            }
        }
    }
}

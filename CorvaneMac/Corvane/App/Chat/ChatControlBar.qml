pragma ComponentBehavior: Bound
// The row above the transcript: how the next prompt is routed (mode, Private Only, the planner),
// the active bot's failover chip, the linked session or the menu that links one, and Stop. Every
// control shows and writes the workspace's values; the bar keeps nothing of its own. The routing
// controls wrap to a second line when the column is narrow; Stop stays at the right.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Item {
    id: bar

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property ChatScreenState screen

    implicitHeight: row.implicitHeight + 14

    /// When no shown control has the focus (it went with the link button, the chip or the menu),
    /// gives it to the chip of the linked session, else to the link button.
    function settleLinkFocus() {
        const focused = bar.Window.activeFocusItem
        if (focused && focused.visible && focused.activeFocusOnTab)
            return
        if (linkedChip.visible)
            linkedChip.focusUnlink()
        else if (linkButton.visible)
            linkButton.forceActiveFocus()
    }

    RowLayout {
        id: row
        x: 20
        y: 10
        width: bar.width - 40
        spacing: 8

        MacFlowLayout {
            id: controls
            objectName: "chat.controls"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            horizontalSpacing: 8
            verticalSpacing: 6

            MacSegmented {
                id: mode
                objectName: "chat.mode"
                label: "Routing mode"
                options: [
                    { value: "auto_save", title: "Auto Save", identifier: "chat.mode.autoSave" },
                    { value: "fast", title: "Fast", identifier: "chat.mode.fast" },
                    { value: "best", title: "Best", identifier: "chat.mode.best" }
                ]
                onActivated: value => bar.workspace.routeMode = value
                // A Binding, not a plain one: the control assigns its selection itself on a click.
                Binding {
                    target: mode
                    property: "selection"
                    value: bar.workspace.routeMode
                }
            }

            MacTogglePill {
                id: privateOnly
                objectName: "chat.private"
                title: "Private Only"
                systemImage: "lock"
                green: true
                onIsOnChanged: bar.workspace.privateOnly = isOn
                Binding {
                    target: privateOnly
                    property: "isOn"
                    value: bar.workspace.privateOnly
                }
            }

            MacTogglePill {
                id: orchestrate
                objectName: "chat.orchestrate"
                title: "Rezad Evereziduri"
                onIsOnChanged: bar.workspace.smartOrchestrate = isOn
                Binding {
                    target: orchestrate
                    property: "isOn"
                    value: bar.workspace.smartOrchestrate
                }
            }

            T.AbstractButton {
                id: failover
                objectName: "chat.failover"
                text: bar.screen.failoverTitle
                implicitHeight: 28
                // A long bot name is cut at the line's width; the whole title shows on hover.
                implicitWidth: Math.min(implicitContentWidth + leftPadding + rightPadding, controls.width)
                leftPadding: 12
                rightPadding: 12
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: text
                onClicked: {
                    if (bar.nav.chatPage !== "botFailover")
                        bar.nav.chatPage = "botFailover"
                }

                background: Rectangle {
                    radius: height / 2
                    color: MacTheme.panel
                    border.width: 1
                    border.color: MacTheme.rule

                    MacFocusMark {
                        shown: failover.visualFocus
                        cornerRadius: parent.radius
                    }
                }
                contentItem: Text {
                    objectName: "chat.failover.label"
                    text: failover.text
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: CVFont.sans(12, Font.Medium)
                    color: MacTheme.inkSoft
                }
                MacToolTip {
                    visible: failover.hovered
                             && failover.implicitContentWidth + failover.leftPadding + failover.rightPadding > failover.width
                    text: failover.text
                }
            }

            // Linking and unlinking swap the chip and the link button: the one shown takes the
            // focus that went with the other.
            MacLinkedSessionChip {
                id: linkedChip
                visible: bar.screen.linkedSessionTitle !== ""
                title: bar.screen.linkedSessionTitle
                unlink: () => {
                    bar.screen.unlinkSession()
                    bar.settleLinkFocus()
                }
            }

            T.AbstractButton {
                id: linkButton
                objectName: "chat.link"
                visible: bar.screen.showsLinkMenu
                implicitHeight: 28
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                leftPadding: 4
                rightPadding: 4
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "Link session"
                // Opened from the keyboard (Space or Return), the menu starts on its first item so
                // the arrows and Return pick at once.
                onClicked: {
                    const keyboard = linkButton.visualFocus
                    linkMenu.popup(linkButton, 0, linkButton.height)
                    if (keyboard)
                        linkMenu.currentIndex = 0
                }

                background: Item {
                    MacFocusMark {
                        shown: linkButton.visualFocus
                        cornerRadius: 6
                    }
                }

                contentItem: Row {
                    spacing: 5
                    SymbolIcon {
                        name: "link"
                        size: 11
                        color: MacTheme.inkSoft
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: "Link session"
                        textFormat: Text.PlainText
                        font: CVFont.sans(12, Font.Medium)
                        color: MacTheme.inkSoft
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                // A chosen session is linked once the menu has closed. Linking remakes the items
                // (the linked session leaves the list) and hides this button: done while the menu
                // was open, it took away the item whose choice closes the menu, and the menu,
                // never closed, came back with the button when the session was unlinked.
                MacMenu {
                    id: linkMenu
                    objectName: "chat.link.menu"
                    /// The session chosen while the menu was open; empty for none.
                    property string chosen: ""
                    onAboutToShow: chosen = ""
                    onClosed: {
                        const id = chosen
                        chosen = ""
                        if (id !== "")
                            bar.screen.linkSession(id)
                        bar.settleLinkFocus()
                    }

                    Repeater {
                        model: bar.screen.linkMenuSessions
                        // A saved chat's title is its first prompt line, markup and all: the item
                        // shows it as plain text.
                        delegate: MacMenuItem {
                            required property var modelData
                            objectName: "chat.link." + modelData.id
                            text: modelData.title
                            onTriggered: {
                                linkMenu.chosen = modelData.id
                                linkMenu.close()
                            }
                        }
                    }
                }
            }
        }

        T.AbstractButton {
            id: stop
            Layout.alignment: Qt.AlignTop
            objectName: "chat.stop"
            enabled: bar.workspace.isSending
            implicitHeight: 28
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            leftPadding: 4
            rightPadding: 4
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Stop reply"
            onClicked: bar.screen.stop()

            contentItem: Row {
                spacing: 6
                Text {
                    text: "Stop"
                    textFormat: Text.PlainText
                    font: CVFont.sans(12, Font.Medium)
                    color: stop.enabled ? MacTheme.danger : MacTheme.inkDim
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Ctrl+."
                    textFormat: Text.PlainText
                    font: CVFont.mono(10, Font.Normal)
                    color: MacTheme.inkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}

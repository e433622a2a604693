// The window's left rail: brand row, "New chat", the five section rows, the agents with their
// saved sessions (scrolling), and the footer. It hosts the delete confirmation beside itself and
// re-detects plans and local engines each time it is shown.
// While a modal shows in any window, what would change the screen behind it or open another modal
// waits, drawn faded: every window shows the same screen, so a click here would drop what the
// modal holds, unseen when it shows in another window.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: rail

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    property AccountGate gate: null

    /// A modal shows in a window: the controls that change the screen wait.
    readonly property bool waiting: MacModalScope.anyOpen

    /// The brand row and "New chat": a fresh chat on the chat page, from any section.
    function startNewChat() {
        rail.workspace.newChat()
        rail.nav.openChat()
    }

    objectName: "rail"
    implicitWidth: 228
    width: 228
    Layout.preferredWidth: 228
    Layout.minimumWidth: 228
    Layout.maximumWidth: 228
    color: MacTheme.panel

    Connections {
        target: railState
        function onDeletionChanged() {
            if (railState.deletionPending)
                deletePopover.open()
            else
                deletePopover.close()
        }
    }

    RailState {
        id: railState
        workspace: rail.workspace
        accountGate: rail.gate
        onDeleteConversationConfirmed: id => rail.workspace.deleteConversation(id)
        onDeleteAllConfirmed: rail.workspace.deleteAllConversations()
    }

    Component.onCompleted: railState.refresh()
    onVisibleChanged: visible ? railState.refresh() : railState.cancelRefresh()

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 16
        anchors.bottomMargin: 16
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 16

        T.AbstractButton {
            id: brandRow
            objectName: "rail.brand"
            Layout.fillWidth: true
            enabled: !rail.waiting
            opacity: enabled ? 1 : 0.45
            hoverEnabled: true
            // "New chat" just below does the same: the keyboard has that stop, not two in a row.
            focusPolicy: Qt.NoFocus
            topPadding: 6
            bottomPadding: 6
            leftPadding: 8
            rightPadding: 8
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            Accessible.role: Accessible.Button
            Accessible.name: "Corvane, start a new chat"

            onHoveredChanged: railState.brandHovered = hovered
            onClicked: rail.startNewChat()

            contentItem: RowLayout {
                spacing: 10
                CorvaneMacBrandMark { size: 24 }
                Text {
                    text: "Corvane"
                    font: CVFont.tracked(CVFont.sans(15, Font.DemiBold), -0.3)
                    color: MacTheme.ink
                }
                Item { Layout.fillWidth: true }
            }
            background: Rectangle {
                objectName: "fill"
                radius: 10
                color: railState.brandHovered ? MacTheme.raised : "transparent"
            }
        }

        MacButton {
            id: newChatButton
            objectName: "rail.newchat"
            kind: "hairline"
            size: "regular"
            fullWidth: true
            enabled: !rail.waiting
            text: "New chat"
            Accessible.name: "New chat"
            onClicked: rail.startNewChat()

            contentItem: RowLayout {
                spacing: 8
                Text {
                    Layout.leftMargin: 4
                    text: newChatButton.text
                    textFormat: Text.PlainText
                    font: newChatButton.labelFont
                    color: newChatButton.labelColor
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                Text {
                    objectName: "hint"
                    text: "Ctrl+N"
                    font: CVFont.mono(10, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }
        }

        Column {
            objectName: "rail.primary"
            Layout.fillWidth: true
            enabled: !rail.waiting
            opacity: enabled ? 1 : 0.45
            spacing: 2

            Repeater {
                model: rail.nav.railSections

                delegate: T.AbstractButton {
                    id: navRow

                    required property string modelData
                    readonly property bool active: rail.nav.section === modelData

                    objectName: "rail." + modelData
                    width: parent.width
                    implicitHeight: 36
                    leftPadding: 10
                    rightPadding: 10
                    Accessible.role: Accessible.Button
                    Accessible.name: rail.nav.title(modelData)
                    Accessible.selectable: true
                    Accessible.selected: active

                    onClicked: rail.nav.open(modelData)

                    contentItem: RowLayout {
                        spacing: 10
                        Item {
                            implicitWidth: 18
                            implicitHeight: 18
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: rail.nav.icon(navRow.modelData)
                                size: 14
                                color: navRow.active ? MacTheme.accent : MacTheme.inkMuted
                            }
                        }
                        Text {
                            text: rail.nav.title(navRow.modelData)
                            textFormat: Text.PlainText
                            font: CVFont.sans(13, Font.Medium)
                            color: navRow.active ? MacTheme.ink : MacTheme.inkMuted
                        }
                        Item { Layout.fillWidth: true }
                    }
                    background: Rectangle {
                        objectName: "fill"
                        radius: 10
                        color: navRow.active ? MacTheme.raised : "transparent"

                        MacFocusMark {
                            shown: navRow.visualFocus
                            cornerRadius: parent.radius
                            outset: 0
                        }
                    }
                }
            }
        }

        Flickable {
            id: scroller
            objectName: "rail.scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: scrolled.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: scrolled
                width: scroller.width
                enabled: !rail.waiting
                opacity: enabled ? 1 : 0.45
                spacing: 16

                RailAgentsGroup {
                    width: parent.width
                    nav: rail.nav
                    workspace: rail.workspace
                    railState: railState
                }

                T.AbstractButton {
                    id: agentsRow
                    objectName: "rail.agents"
                    visible: rail.nav.section === "agents"
                    width: parent.width
                    implicitHeight: 36
                    leftPadding: 10
                    rightPadding: 10
                    Accessible.role: Accessible.Button
                    Accessible.name: "Agents & Approvals"
                    Accessible.selectable: true
                    Accessible.selected: true
                    onClicked: rail.nav.open("agents")

                    contentItem: RowLayout {
                        spacing: 10
                        Item {
                            implicitWidth: 22
                            implicitHeight: 22
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: "person.2.badge.gearshape"
                                size: 13
                                color: MacTheme.accent
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Agents & Approvals"
                            font: CVFont.sans(13, Font.Medium)
                            color: MacTheme.ink
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: MacTheme.raised

                        MacFocusMark {
                            shown: agentsRow.visualFocus
                            cornerRadius: parent.radius
                            outset: 0
                        }
                    }
                }
            }
        }

        RailFooter {
            Layout.fillWidth: true
            waiting: rail.waiting
            nav: rail.nav
            workspace: rail.workspace
            appearance: rail.appearance
            railState: railState
        }
    }

    // The hairline along the trailing edge, over the column.
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: MacTheme.rule
    }

    Popup {
        id: deletePopover
        objectName: "rail.deletePopover"
        x: rail.width + 8
        y: Math.max(8, (rail.height - height) / 2)
        width: 280
        padding: 0
        modal: false
        focus: true
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        // Each opening starts on the safe button, ringed, whichever button had the focus last time.
        onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
        // Dismissing the popover clears the pending deletion; clearing it closes the popover. The
        // window has given the focus back by now: where it went with the popover (or with the
        // deleted row), the rail hands it to the row that asked or the deleted row's neighbour.
        onClosed: {
            railState.clearDeletion()
            const focused = rail.Window.activeFocusItem
            railState.settleFocus(!focused || !focused.visible || !focused.activeFocusOnTab)
        }

        background: Rectangle {
            radius: 12
            color: MacTheme.panel
            border.width: 1
            border.color: MacTheme.ruleStrong
        }

        // The popover's one child, so the popover takes its height.
        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            Text {
                objectName: "rail.deletePopover.title"
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: railState.deletionTitle
                textFormat: Text.PlainText
                font: CVFont.sans(15, Font.DemiBold)
                color: MacTheme.ink
            }
            Text {
                objectName: "rail.deletePopover.message"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: railState.deletionMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: CVFont.sans(12.5, Font.Normal)
                color: MacTheme.inkMuted
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                spacing: 8
                Item { Layout.fillWidth: true }
                MacOutlineButton {
                    id: cancelButton
                    objectName: "rail.recents.delete.cancel"
                    size: "small"
                    text: "Cancel"
                    onClicked: railState.clearDeletion()
                }
                MacButton {
                    objectName: "rail.recents.delete.confirm"
                    kind: "dangerSolid"
                    size: "small"
                    text: railState.deletionConfirmTitle
                    onClicked: railState.confirmDeletion()
                }
            }
        }
    }
}

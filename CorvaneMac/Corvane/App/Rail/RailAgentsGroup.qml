// The rail's agents: a header with "Delete All", then each router bot with a new-session button
// and, while unfolded, its twelve most recent saved sessions.
// Each bot's sessions come from a Loader-made list; Qt 6.4's Loader cannot make bound components,
// so the delegates reach the file's ids through their context, and the workspace's list models
// are plain item models to the linter.
// qmllint disable unqualified
// qmllint disable type
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Column {
    id: group

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property RailState railState

    objectName: "rail.agentsGroup"
    spacing: 2

    RowLayout {
        width: parent.width
        height: implicitHeight + 4

        MacSectionLabel {
            Layout.leftMargin: 10
            Layout.alignment: Qt.AlignVCenter
            text: "Agents"
        }
        Item { Layout.fillWidth: true }
        T.AbstractButton {
            id: deleteAll
            objectName: "rail.recents.deleteAll"
            Layout.rightMargin: 10
            visible: group.workspace.recents.count > 0
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            Accessible.role: Accessible.Button
            Accessible.name: "Delete All"
            onClicked: group.railState.askToDeleteAll()
            Connections {
                target: group.railState
                function onFocusDeleteAllWanted() {
                    deleteAll.forceActiveFocus()
                }
            }
            contentItem: Text {
                text: "Delete All"
                font: CVFont.sans(11.5, Font.Medium)
                color: MacTheme.inkMuted
            }
            background: Item {
                MacFocusMark {
                    shown: deleteAll.visualFocus
                    cornerRadius: 4
                    outset: 1
                }
            }
        }
    }

    Repeater {
        model: group.workspace.agents

        delegate: Column {
            id: agent

            required property string agentID
            required property string name
            required property string subtitle
            required property string monogram
            required property string tone
            required property int sessionCount
            required property int index

            readonly property bool selected: group.workspace.activeBotID === agentID && group.nav.section === "chat"
            readonly property bool expanded: group.railState.expandedAgents.indexOf(agentID) >= 0

            width: group.width
            spacing: 2

            Rectangle {
                objectName: "rail.agentRow." + agent.agentID
                width: parent.width
                height: 36
                radius: 10
                color: agent.selected ? MacTheme.raised : "transparent"

                // The agent's button takes the whole row but its "+": the row is ringed for it.
                MacFocusMark {
                    shown: agentButton.visualFocus
                    cornerRadius: parent.radius
                    outset: 0
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 6

                    // Takes the focus when its last saved chat, or every chat, was deleted.
                    Connections {
                        target: group.railState
                        function onFocusAgentWanted(agentID: string) {
                            if (agentID === agent.agentID || (agentID === "" && agent.index === 0))
                                agentButton.forceActiveFocus()
                        }
                    }

                    T.AbstractButton {
                        id: agentButton
                        objectName: "rail.bot." + agent.agentID
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Accessible.role: Accessible.Button
                        Accessible.name: agent.subtitle !== "" ? agent.name + ", " + agent.subtitle : agent.name
                        Accessible.description: MacFormat.integer(agent.sessionCount) + " sessions"
                        Accessible.selectable: true
                        Accessible.selected: agent.selected

                        onClicked: {
                            group.workspace.selectBot(agent.agentID)
                            group.nav.openChat()
                            group.railState.toggleAgent(agent.agentID)
                        }

                        contentItem: RowLayout {
                            spacing: 10
                            MacCandyMonogram {
                                text: agent.monogram
                                tone: agent.tone
                                size: 22
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: true
                                    text: agent.name
                                    textFormat: Text.PlainText
                                    font: CVFont.sans(13, Font.Medium)
                                    color: agent.selected ? MacTheme.ink : MacTheme.inkMuted
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                                Text {
                                    Layout.fillWidth: true
                                    visible: agent.subtitle !== ""
                                    text: agent.subtitle
                                    textFormat: Text.PlainText
                                    font: CVFont.sans(10.5, Font.Normal)
                                    color: MacTheme.inkMuted
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                            Text {
                                objectName: "count"
                                Layout.leftMargin: 2
                                visible: agent.sessionCount >= 1
                                text: MacFormat.integer(agent.sessionCount)
                                textFormat: Text.PlainText
                                font: CVFont.mono(10.5, Font.Normal)
                                color: MacTheme.inkMuted
                            }
                        }
                        background: Item {}
                    }

                    T.AbstractButton {
                        id: newSession
                        objectName: "rail.agent.new." + agent.agentID
                        implicitWidth: 22
                        implicitHeight: 22
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "New session on " + agent.name
                        onClicked: {
                            group.workspace.startNewSession(agent.agentID)
                            group.nav.openChat()
                        }
                        contentItem: Item {
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: "plus"
                                size: 11
                                color: MacTheme.inkMuted
                            }
                        }
                        background: Item {
                            MacFocusMark {
                                shown: newSession.visualFocus
                                cornerRadius: 6
                                outset: 0
                            }
                        }

                        // The tip is made only while the pointer is over the button: a tip of its
                        // own per agent would be a popup made with every row. The agent's name is
                        // outside text, so the window's shared tip (which detects markup) is not used.
                        Loader {
                            active: newSession.hovered
                            sourceComponent: MacToolTip {
                                parent: newSession
                                visible: true
                                delay: 600
                                text: "New session on " + agent.name
                            }
                        }
                    }
                }
            }

            // Unfolding grows the sessions into view (no motion when reduced motion is asked for).
            Item {
                width: parent.width
                height: sessions.active ? sessions.implicitHeight : 0
                visible: sessions.active
                clip: true
                MacMotion on height {}

                Loader {
                    id: sessions
                    objectName: "rail.sessions." + agent.agentID
                    width: parent.width
                    active: agent.expanded
                    sourceComponent: Column {
                    spacing: 2

                    Repeater {
                        model: group.workspace.sessions(agent.agentID)

                        delegate: Loader {
                            id: sessionSlot

                            required property int index
                            required property string conversationID
                            required property string title

                            // Only the twelve most recent sessions are listed.
                            active: index < 12
                            visible: active
                            width: agent.width
                            sourceComponent: RailSessionRow {
                                width: sessionSlot.width
                                index: sessionSlot.index
                                conversationID: sessionSlot.conversationID
                                title: sessionSlot.title
                                nav: group.nav
                                workspace: group.workspace
                                railState: group.railState
                            }
                        }
                    }
                }
                }
            }
        }
    }
}

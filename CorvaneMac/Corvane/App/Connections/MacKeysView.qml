pragma ComponentBehavior: Bound
// The Connections screen: the page header with "Discover more", the three tiers (one click, this
// computer, API keys), the failover note and the shared free pool, with the add-key modal as a
// layer above the page. Each showing re-detects plans, then local engines.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: screen

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace

    objectName: "keys.screen"
    color: MacTheme.canvas

    ConnectionsScreenState {
        id: keysState
        workspace: screen.workspace
        nav: screen.nav
    }

    Component.onCompleted: if (visible) keysState.refresh()
    onVisibleChanged: visible ? keysState.refresh() : keysState.cancelRefresh()

    component TierColumn: Column {
        width: parent ? parent.width : 0
        spacing: 12
    }

    ScrollView {
        id: scroller
        objectName: "keys.scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        MacPageColumn {
            id: page
            width: scroller.availableWidth
            maxWidth: 820
            spacing: 24

            MacPageHeader {
                width: page.columnWidth
                title: "Connections"
                subtitle: "Connect once. Corvane uses the cheapest working route and shows you the receipt."
                MacOutlineButton {
                    objectName: "keys.discover"
                    // Waits while a modal shows in any window: the other windows show this screen
                    // too, and leaving it would drop what their modal holds.
                    enabled: !MacModalScope.anyOpen
                    text: "Discover more"
                    onClicked: keysState.discoverMore()
                }
            }

            // The keys their providers refuse (401, 403), each with its endpoint and status.
            Rectangle {
                id: refusals
                objectName: "keys.refusals"
                readonly property var notices: screen.workspace ? screen.workspace.keyRefusalNotices : []
                visible: notices.length > 0
                width: page.columnWidth
                implicitHeight: refusalLines.implicitHeight + 24
                radius: 14
                color: MacTheme.dangerSoft
                Accessible.role: Accessible.StaticText
                Accessible.name: notices.join(" ")

                Column {
                    id: refusalLines
                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 4
                    Repeater {
                        model: refusals.notices
                        delegate: Text {
                            required property string modelData
                            width: refusalLines.width
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: CVFont.sans(12, Font.Normal)
                            color: MacTheme.danger
                        }
                    }
                }
            }

            TierColumn {
                objectName: "keys.tier1"
                TierHeader {
                    width: parent.width
                    number: 1
                    title: "Connect in one click"
                    subtitle: "Fastest. No key to copy."
                }
                ConnectionsTierOne {
                    width: parent.width
                    nav: screen.nav
                    workspace: screen.workspace
                    openRouterAccounts: ProviderAccountsStrip {
                        state: keysState
                        provider: "openrouter"
                    }
                }
            }

            TierColumn {
                objectName: "keys.tier2"
                TierHeader {
                    width: parent.width
                    number: 2
                    title: "Run on this computer"
                    subtitle: "Private. Nothing leaves the device. $0."
                }
                ConnectionsTierTwo {
                    width: parent.width
                    nav: screen.nav
                    workspace: screen.workspace
                    customAccounts: ProviderAccountsStrip {
                        state: keysState
                        provider: "custom"
                    }
                    onAddEndpoint: keysState.openAddModal("custom")
                }
            }

            TierColumn {
                objectName: "keys.tier3"
                TierHeader {
                    width: parent.width
                    number: 3
                    title: "Paste an API key"
                    subtitle: "Stored only in the keyring on this computer."
                }
                Column {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: keysState.mainKeyRows
                        delegate: KeyTierRow {
                            width: parent ? parent.width : 0
                            state: keysState
                        }
                    }
                }
                Column {
                    width: parent.width
                    topPadding: 4
                    spacing: 8
                    MacSectionLabel {
                        x: 4
                        text: "Chinese providers"
                    }
                    MacCaption {
                        x: 4
                        width: parent.width - 8
                        text: "Your own key. Prompts go to that provider\u2019s servers."
                    }
                    Repeater {
                        model: keysState.chinaKeyRows
                        delegate: KeyTierRow {
                            width: parent ? parent.width : 0
                            state: keysState
                        }
                    }
                }
                Text {
                    objectName: "keys.message"
                    width: parent.width
                    visible: keysState.message !== ""
                    text: keysState.message
                    textFormat: Text.PlainText
                    font: CVFont.sans(11.5, Font.Normal)
                    color: MacTheme.planInk
                    wrapMode: Text.Wrap
                }
            }

            Rectangle {
                objectName: "keys.failover"
                width: page.columnWidth
                implicitHeight: failoverRow.implicitHeight + 28
                radius: 14
                color: MacTheme.freeSoft
                Accessible.role: Accessible.StaticText
                Accessible.name: failoverTitle.text + " " + failoverText.text

                RowLayout {
                    id: failoverRow
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 12
                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "arrow.triangle.swap"
                        size: 14
                        color: MacTheme.freeInk
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            id: failoverTitle
                            text: "Failover."
                            font: CVFont.sans(13, Font.DemiBold)
                            color: MacTheme.ink
                        }
                        Text {
                            id: failoverText
                            Layout.fillWidth: true
                            text: "Add a second key for the same provider. If one hits a limit, Corvane continues on the other and tells you in the chat. Add keys from Discover for 20+ more providers."
                            font: CVFont.sans(12, Font.Normal)
                            color: MacTheme.inkSoft
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Rectangle {
                objectName: "keys.freePool"
                width: page.columnWidth
                implicitHeight: freeRow.implicitHeight + 24
                radius: 14
                color: MacTheme.panel
                border.width: 1
                border.color: MacTheme.rule

                RowLayout {
                    id: freeRow
                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 14
                    MacCandyMonogram {
                        text: "CV"
                        tone: "c1"
                        size: 36
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: "Corvane Free"
                            font: CVFont.sans(13, Font.Medium)
                            color: MacTheme.ink
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Included, no setup \u00b7 shared with other people, not private \u00b7 asks once before first use"
                            font: CVFont.sans(11.5, Font.Normal)
                            color: MacTheme.inkMuted
                            wrapMode: Text.Wrap
                        }
                    }
                    Item {
                        Layout.minimumWidth: 12
                        implicitWidth: 12
                    }
                    ColumnLayout {
                        Layout.preferredWidth: 170
                        Layout.maximumWidth: 170
                        spacing: 4
                        MacProgressBar {
                            objectName: "keys.freePool.bar"
                            Layout.fillWidth: true
                            implicitHeight: 5
                            fraction: keysState.freePoolFraction
                            tint: MacTheme.free
                        }
                        Text {
                            objectName: "keys.freePool.count"
                            text: keysState.freePoolText
                            textFormat: Text.PlainText
                            font: CVFont.mono(11, Font.Normal)
                            color: MacTheme.inkMuted
                        }
                    }
                    MacCostBadge {
                        kind: "freeCloud"
                    }
                }
            }
        }
    }

    AddKeyOverlay {
        id: addKeyOverlay
        anchors.fill: parent
        z: 15
        visible: keysState.showAddKeySheet
        state: keysState
    }
}

pragma ComponentBehavior: Bound
// The one-click tier: the vendor plans the router can use through their own command-line tools,
// then OpenRouter connected through one browser approval. The frame draws the tier's header and
// hands in the OpenRouter accounts line, shown while an OpenRouter account exists.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Column {
    id: tier

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// The OpenRouter accounts line.
    property Item openRouterAccounts: null

    spacing: 12

    TierOneState {
        id: oneState
        objectName: "keys.tier1.state"
        workspace: tier.workspace
        nav: tier.nav
    }

    Rectangle {
        objectName: "keys.plans"
        width: tier.width
        implicitHeight: plansBody.implicitHeight + 40
        radius: 18
        color: MacTheme.panel
        border.width: 1
        border.color: MacTheme.rule

        ColumnLayout {
            id: plansBody
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    spacing: 2
                    MacSectionLabel {
                        text: "Your existing plans"
                    }
                    Text {
                        text: "$0 extra API cost"
                        font: CVFont.tracked(CVFont.sans(15, Font.DemiBold), -0.3)
                        color: MacTheme.planInk
                    }
                    MacCaption {
                        Layout.fillWidth: true
                        text: "Desktop only \u00b7 runs through each vendor\u2019s own CLI"
                    }
                }
                BusyMark {
                    objectName: "keys.plans.busy"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 7
                    visible: oneState.headerCheckBusy
                }
                MacOutlineButton {
                    objectName: "keys.plans.refresh"
                    Layout.alignment: Qt.AlignTop
                    size: "small"
                    text: "Check again"
                    onClicked: oneState.checkAgain("plans")
                }
            }

            Column {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: oneState.planRows
                    delegate: PlanRowCard {
                        width: plansBody.width
                        tierState: oneState
                        workspace: tier.workspace
                    }
                }
            }

            MacCaption {
                Layout.fillWidth: true
                text: "Each account is its own agent in the rail with its own sessions. Desktop only; no login is read."
            }
        }
    }

    Rectangle {
        objectName: "keys.openrouter"
        width: tier.width
        implicitHeight: openRouterBody.implicitHeight + 24
        radius: 14
        color: MacTheme.panel
        border.width: 1
        border.color: MacTheme.rule

        ColumnLayout {
            id: openRouterBody
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                MacCandyMonogram {
                    text: "OR"
                    tone: "c2"
                    size: 36
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 6
                        Text {
                            text: "OpenRouter"
                            font: CVFont.sans(13, Font.Medium)
                            color: MacTheme.ink
                        }
                        MacTag {
                            text: "1-click"
                            tone: "accent"
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: oneState.openRouterBlurb
                        textFormat: Text.PlainText
                        font: CVFont.sans(11.5, Font.Normal)
                        color: MacTheme.inkMuted
                        wrapMode: Text.Wrap
                    }
                }
                Item {
                    Layout.minimumWidth: 8
                    implicitWidth: 8
                }
                MacTag {
                    objectName: "keys.openrouter.connected"
                    visible: oneState.openRouterConnected
                    text: "Connected"
                    systemImage: "checkmark"
                    tone: "green"
                }
                MacPrimaryButton {
                    objectName: "keys.openrouter.connect"
                    visible: !oneState.openRouterConnected
                    enabled: !oneState.openRouterBusy
                    text: oneState.openRouterBusy ? "Waiting for OpenRouter\u2026" : "Connect with OpenRouter"
                    onClicked: oneState.connectOpenRouter()
                }
            }
            Text {
                objectName: "keys.openrouter.error"
                Layout.fillWidth: true
                visible: oneState.openRouterError !== ""
                text: oneState.openRouterError
                textFormat: Text.PlainText
                font: CVFont.sans(11.5, Font.Normal)
                color: MacTheme.danger
                wrapMode: Text.Wrap
            }
            Item {
                objectName: "keys.openrouter.accounts"
                Layout.fillWidth: true
                visible: oneState.openRouterConnected && tier.openRouterAccounts !== null
                implicitHeight: tier.openRouterAccounts ? tier.openRouterAccounts.implicitHeight : 0
                data: tier.openRouterAccounts ? [tier.openRouterAccounts] : []
                onWidthChanged: if (tier.openRouterAccounts) tier.openRouterAccounts.width = width
                Component.onCompleted: if (tier.openRouterAccounts) tier.openRouterAccounts.width = width
            }
        }
    }
}

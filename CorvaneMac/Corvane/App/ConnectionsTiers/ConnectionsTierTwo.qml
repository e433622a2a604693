pragma ComponentBehavior: Bound
// The this-computer tier: one row per local engine with the status of its last probe, the custom
// endpoint row with its accounts, and the offline switch with "Refresh local runtimes". The frame
// draws the tier's header, hands in the custom endpoint's accounts line and opens the add-key
// modal on `addEndpoint`.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Column {
    id: tier

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// The custom endpoint's accounts line.
    property Item customAccounts: null

    signal addEndpoint()

    spacing: 8

    TierTwoState {
        id: twoState
        objectName: "keys.tier2.state"
        workspace: tier.workspace
    }

    component RowCard: Rectangle {
        width: parent ? parent.width : 0
        radius: 14
        color: MacTheme.panel
        border.width: 1
        border.color: MacTheme.rule
    }

    Repeater {
        model: twoState.localRows
        delegate: RowCard {
            id: engineRow
            required property string engineID
            required property string title
            required property string blurb
            required property string monogram
            required property string tone
            required property string status
            required property bool ready
            required property string notice

            objectName: "keys.local." + engineID
            implicitHeight: engineLine.implicitHeight + (engineNotice.visible ? engineNotice.implicitHeight + 8 : 0) + 24

            RowLayout {
                id: engineLine
                x: 14
                y: 12
                width: parent.width - 28
                spacing: 12

                MacCandyMonogram {
                    text: engineRow.monogram
                    tone: engineRow.tone
                    size: 36
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "title"
                        Layout.fillWidth: true
                        text: engineRow.title
                        textFormat: Text.PlainText
                        font: CVFont.sans(13, Font.Medium)
                        color: MacTheme.ink
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: engineRow.blurb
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
                MacCostBadge {
                    kind: "local"
                }
                MacTag {
                    objectName: "status"
                    Layout.maximumWidth: 200
                    text: engineRow.status
                    tone: engineRow.ready ? "green" : "neutral"
                }
            }
            Text {
                id: engineNotice
                objectName: "notice"
                x: 14 + 36 + 12
                y: engineLine.y + engineLine.height + 8
                width: parent.width - x - 14
                visible: engineRow.notice !== ""
                text: engineRow.notice
                textFormat: Text.PlainText
                font: CVFont.sans(11.5, Font.Normal)
                color: MacTheme.planInk
                wrapMode: Text.Wrap
            }
        }
    }

    RowCard {
        objectName: "keys.custom"
        implicitHeight: customBody.implicitHeight + 24

        ColumnLayout {
            id: customBody
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                MacCandyMonogram {
                    text: "{}"
                    tone: "c6"
                    size: 36
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "Custom OpenAI-compatible endpoint"
                        font: CVFont.sans(13, Font.Medium)
                        color: MacTheme.ink
                    }
                    Text {
                        Layout.fillWidth: true
                        text: twoState.customCaption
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
                    text: "Local if loopback"
                }
                MacOutlineButton {
                    objectName: "keys.custom.add"
                    size: "small"
                    text: twoState.customAddTitle
                    onClicked: tier.addEndpoint()
                }
            }
            Item {
                objectName: "keys.custom.accounts"
                Layout.fillWidth: true
                visible: twoState.hasCustomAccounts && tier.customAccounts !== null
                implicitHeight: tier.customAccounts ? tier.customAccounts.implicitHeight : 0
                data: tier.customAccounts ? [tier.customAccounts] : []
                onWidthChanged: if (tier.customAccounts) tier.customAccounts.width = width
                Component.onCompleted: if (tier.customAccounts) tier.customAccounts.width = width
            }
        }
    }

    RowLayout {
        x: 4
        width: tier.width - 8
        spacing: 8

        MacSwitch {
            objectName: "offline.toggle"
            text: "Use offline"
            checked: tier.workspace.offlineMode
            onToggled: {
                tier.workspace.offlineMode = checked
                // A click breaks the binding: the switch follows the setting again, also when
                // another screen changes it.
                checked = Qt.binding(() => tier.workspace.offlineMode)
            }
        }
        Item {
            Layout.fillWidth: true
        }
        BusyMark {
            objectName: "keys.local.busy"
            visible: twoState.refreshBusy
        }
        MacOutlineButton {
            objectName: "keys.local.refresh"
            size: "small"
            text: "Refresh local runtimes"
            onClicked: twoState.refreshLocalRuntimes()
        }
    }
}

// The subscription card: the free plan's line, the three paid tiers with their monthly prices and
// "Upgrade", which opens the pricing page. Fixed data; nothing here changes while the app runs.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

SettingsCard {
    id: card

    required property SettingsPageState settings
    required property AccountCardState account

    objectName: "settings.subscription.card"
    spacing: 12

    Item {
        width: parent.width
        height: Math.max(header.implicitHeight, upgrade.height)

        Column {
            id: header
            width: parent.width - 12 - upgrade.width
            spacing: 4
            MacSectionLabel {
                width: parent.width
                text: "Subscription"
            }
            Text {
                objectName: "settings.subscription.current"
                width: parent.width
                textFormat: Text.PlainText
                text: card.settings.currentPlanLine
                font: CVFont.sans(14, Font.Medium)
                color: MacTheme.ink
            }
            Text {
                width: parent.width
                text: "Paid plans raise the daily allowance and unlock higher tiers. Your own plans and keys never count against it."
                font: CVFont.sans(12.5, Font.Normal)
                color: MacTheme.inkMuted
                wrapMode: Text.Wrap
            }
        }
        MacPrimaryButton {
            id: upgrade
            objectName: "settings.subscription.upgrade"
            anchors.right: parent.right
            size: "regular"
            text: "Upgrade"
            enabled: card.account.canUpgrade
            onClicked: card.account.openUpgrade()
            HoverHandler { id: upgradeHover }
            ToolTip.visible: upgradeHover.hovered && !enabled
            ToolTip.text: "Not set in this build"
        }
    }
    Rectangle {
        objectName: "settings.subscription.tiers"
        width: parent.width
        height: tiers.height
        radius: 10
        color: MacTheme.canvas
        border.width: 1
        border.color: MacTheme.rule

        Column {
            id: tiers
            width: parent.width
            Repeater {
                model: card.settings.tiers
                delegate: Item {
                    id: tier
                    required property var modelData
                    required property int index
                    readonly property bool lastTier: index === card.settings.tiers.length - 1
                    objectName: "settings.subscription.tier." + index
                    width: tiers.width
                    height: 38 + (lastTier ? 0 : 1)
                    Text {
                        objectName: "name"
                        x: 12
                        height: 38
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                        text: tier.modelData.name
                        font: CVFont.sans(13, Font.Medium)
                        color: MacTheme.ink
                    }
                    Text {
                        objectName: "price"
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        height: 38
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                        text: tier.modelData.price
                        font: CVFont.mono(12.5, Font.Normal)
                        color: MacTheme.inkSoft
                    }
                    MacHairline {
                        objectName: "hairline"
                        visible: !tier.lastTier
                        y: 38
                        width: parent.width
                    }
                }
            }
        }
    }
    MacCaption {
        width: parent.width
        text: "Upgrade and Manage open in your browser. Prices are provisional."
    }
}

pragma ComponentBehavior: Bound
// One provider's stored accounts as chips that wrap, with "+ Add account" (not for the custom
// endpoint) and, while it is open for this provider, the inline add bar under them. A chip removed
// while it holds the focus hands it on to the chip that took its place, else the one before it;
// the provider's last chip hands it to its row, which then offers to add a key. An account added
// from the bar hands the focus to its new chip.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Column {
    id: strip

    required property ConnectionsScreenState state
    required property string provider
    // Asked again when the state gets its workspace: a strip made before that (the tiers' slots
    // are) would otherwise keep no accounts.
    readonly property var accounts: strip.state.workspace ? strip.state.accounts(strip.provider) : null
    readonly property bool barOpen: strip.state.addingAccountTo === strip.provider

    objectName: "keys.accounts." + provider
    spacing: 8

    /// The place of a chip that went with the focus; -1 for none.
    property int focusLeftAt: -1

    /// Hands the focus on once the accounts have settled: to the chip now at the place of the one
    /// that went, else the one before it; with no chip left, to the row's stop before the strip
    /// (the row's add button), once the row has hidden the strip.
    function handOnFocus() {
        if (focusLeftAt < 0)
            return
        // The user took the focus somewhere meanwhile.
        const focused = strip.Window.activeFocusItem
        if (focused && focused.activeFocusOnTab) {
            focusLeftAt = -1
            return
        }
        if (chipRepeater.count > 0) {
            (chipRepeater.itemAt(Math.min(focusLeftAt, chipRepeater.count - 1)) as AccountChip).focusToggle()
            focusLeftAt = -1
        } else if (!strip.visible) {
            strip.nextItemInFocusChain(false)?.forceActiveFocus()
            focusLeftAt = -1
        }
    }

    // The row's other parts follow the same change: they are settled once this one is handled.
    onVisibleChanged: if (focusLeftAt >= 0) afterRemoval.restart()

    /// The focus is on `item` or inside it.
    function holdsFocus(item: Item): bool {
        for (let focused = strip.Window.activeFocusItem; focused; focused = focused.parent) {
            if (focused === item)
                return true
        }
        return false
    }

    /// The account the inline bar just added, whose chip takes the focus once it is made.
    property string focusAddedID: ""

    /// Gives the focus to the chip of the account just added, if it is made yet.
    function focusAddedChip() {
        for (let i = 0; i < chipRepeater.count; ++i) {
            const chip = chipRepeater.itemAt(i) as AccountChip
            if (chip && chip.accountID === strip.focusAddedID) {
                strip.focusAddedID = ""
                chip.focusToggle()
                return
            }
        }
    }

    // An account added from the bar takes the focus from it, or picks it up where it fell (the
    // "Add" button turns disabled as it starts), but never from a control the user went to meanwhile.
    Connections {
        target: strip.state
        function onAccountAdded(provider: string, accountID: string) {
            if (provider !== strip.provider)
                return
            // Plain ifs, not one chain of && and ||: the compiled form of that chain read
            // activeFocusOnTab from a null focus item.
            const focused = strip.Window.activeFocusItem
            let take = true
            if (focused) {
                take = !focused.activeFocusOnTab
                if (!take && barRepeater.count > 0)
                    take = strip.holdsFocus(barRepeater.itemAt(0))
            }
            if (take) {
                strip.focusAddedID = accountID
                strip.focusAddedChip()
            }
        }
    }

    Timer {
        id: afterRemoval
        interval: 0
        onTriggered: strip.handOnFocus()
    }

    RowLayout {
        width: strip.width
        spacing: 8

        Text {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            text: "Accounts"
            font: CVFont.sans(11.5, Font.Normal)
            color: MacTheme.inkMuted
        }
        MacFlowLayout {
            id: chips
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            horizontalSpacing: 6
            verticalSpacing: 6

            Repeater {
                id: chipRepeater
                model: strip.accounts
                onItemAdded: () => {
                    if (strip.focusAddedID !== "")
                        strip.focusAddedChip()
                }
                onItemRemoved: (index, item) => {
                    if (strip.holdsFocus(item)) {
                        strip.focusLeftAt = index
                        afterRemoval.restart()
                    }
                }
                delegate: AccountChip {
                    required property var model

                    accountID: model.accountID
                    label: model.label
                    keyLast4: model.keyLast4
                    accountEnabled: model.enabled
                    active: model.isActive
                    refusal: model.refusal
                    multiple: strip.accounts ? strip.accounts.count > 1 : false
                    onToggleRequested: strip.state.setAccountEnabled(accountID, !accountEnabled)
                    onRemoveRequested: strip.state.removeAccount(accountID)
                }
            }
        }
        T.AbstractButton {
            id: addAccount
            objectName: "keys.addaccount." + strip.provider
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 6
            visible: strip.provider !== "custom"
            implicitWidth: implicitContentWidth
            implicitHeight: 24
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "+ Add account"
            onClicked: strip.state.toggleAddAccount(strip.provider)
            contentItem: Text {
                text: "+ Add account"
                verticalAlignment: Text.AlignVCenter
                font: CVFont.sans(11.5, Font.Medium)
                color: MacTheme.link
            }
            background: Item {
                MacFocusMark {
                    shown: addAccount.visualFocus
                    cornerRadius: 6
                    outset: 2
                }
            }
        }
    }

    // The bar is made while it is open only: every key row has a strip, and one bar at most is
    // open. Its key field takes focus as it appears.
    Repeater {
        id: barRepeater
        model: strip.barOpen ? 1 : 0
        delegate: InlineAddAccountBar {
            width: strip.width
            state: strip.state
            provider: strip.provider
        }
        onItemAdded: (index, item) => (item as InlineAddAccountBar).focusKey()
    }
}

// The account card: signed in, the address with "Sign out" and "Delete account…"; otherwise the
// guest lines with "Continue with Google" (a spinner beside it while the gate is busy) and the
// gate's error line. Without a gate it is the guest card with sign-in off.
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

SettingsCard {
    id: card

    required property AccountCardState account

    objectName: "settings.account.card"
    spacing: 10
    Accessible.role: Accessible.Grouping
    Accessible.name: "Account"

    MacSectionLabel {
        width: parent.width
        text: "Account \u00b7 optional"
    }

    // Signed in.
    Text {
        id: emailLine
        objectName: "settings.account.email"
        visible: card.account.signedIn
        width: parent.width
        text: card.account.emailLine
        textFormat: Text.PlainText
        font: CVFont.sans(14, Font.Medium)
        color: MacTheme.ink
        elide: Text.ElideRight
        HoverHandler { id: emailHover }
        MacToolTip {
            visible: emailHover.hovered && emailLine.truncated
            text: card.account.emailLine
        }
    }
    Text {
        visible: card.account.signedIn
        width: parent.width
        text: "Synced across your computer, iPhone and the web. Your API keys never leave the device they were added on."
        font: CVFont.sans(12.5, Font.Normal)
        color: MacTheme.inkMuted
        wrapMode: Text.Wrap
    }
    Row {
        visible: card.account.signedIn
        spacing: 8
        MacOutlineButton {
            objectName: "settings.account.signout"
            size: "small"
            text: "Sign out"
            onClicked: card.account.signOut()
        }
        MacButton {
            objectName: "settings.account.delete"
            kind: "danger"
            size: "small"
            text: "Delete account\u2026"
            enabled: card.account.canDeleteAccount
            onClicked: card.account.openDeleteAccount()
            HoverHandler { id: deleteHover }
            ToolTip.visible: deleteHover.hovered && !enabled
            ToolTip.text: "Not set in this build"
        }
    }

    // Guest, or any state without an account.
    Text {
        objectName: "settings.account.status"
        visible: !card.account.signedIn
        width: parent.width
        text: "You are using Corvane on this computer without signing in. Chat, keys and receipts all work."
        font: CVFont.sans(13.5, Font.Normal)
        color: MacTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        visible: !card.account.signedIn
        width: parent.width
        text: "Signing in adds one shared account across your computer, iPhone and the web. Your API keys never leave the device they were added on."
        font: CVFont.sans(12.5, Font.Normal)
        color: MacTheme.inkMuted
        wrapMode: Text.Wrap
    }
    Row {
        visible: !card.account.signedIn
        spacing: 10
        MacPrimaryButton {
            objectName: "settings.account.signin"
            size: "regular"
            text: "Continue with Google"
            enabled: card.account.canSignIn
            anchors.verticalCenter: parent.verticalCenter
            onClicked: card.account.signIn()
        }
        ChatSpinner {
            objectName: "settings.account.spinner"
            visible: card.account.busy
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "Signing in"
        }
        Text {
            text: "Opens in your browser"
            font: CVFont.sans(11.5, Font.Normal)
            color: MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Text {
        objectName: "settings.account.error"
        visible: !card.account.signedIn && card.account.errorText !== ""
        width: parent.width
        text: card.account.errorText
        textFormat: Text.PlainText
        font: CVFont.sans(12, Font.Normal)
        color: MacTheme.danger
        wrapMode: Text.Wrap
    }
}

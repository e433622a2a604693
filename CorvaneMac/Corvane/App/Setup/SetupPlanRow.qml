// One row of the plans' list: the plan's status line in full, and "Connected", "Sign in in a
// terminal" or "Install" by its state. Neither button changes the row: "Check again" does.
import QtQuick
import Corvane.Design
import Corvane.App

SetupListRow {
    id: plan

    required property SetupState setup
    required property string key
    required property string monogram
    required property string tone
    required property string title
    required property string message
    /// "connected", "needsSignIn" or "notInstalled".
    required property string planState

    objectName: "setup.plan." + key
    badge: monogram
    badgeTone: tone
    first: title
    second: message
    wrapsSecond: true

    MacTag {
        objectName: "setup.connected." + plan.key
        visible: plan.planState === "connected"
        lightScheme: true
        text: "Connected"
        systemImage: "checkmark"
        tone: "green"
    }
    MacButton {
        objectName: "setup.signIn." + plan.key
        visible: plan.planState === "needsSignIn"
        lightScheme: true
        kind: "outline"
        size: "small"
        text: "Sign in in a terminal"
        onClicked: plan.setup.signIn(plan.key)
    }
    MacButton {
        objectName: "setup.install." + plan.key
        visible: plan.planState === "notInstalled"
        lightScheme: true
        kind: "outline"
        size: "small"
        text: "Install"
        onClicked: plan.setup.install(plan.key)
    }
}

// Fields for one more key account of a provider, under its accounts line: a label, the key, "Add"
// and "Cancel"; Return in either field adds as "Add" does. The outcome shows on the key tier's
// result line.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

RowLayout {
    id: bar

    required property ConnectionsScreenState state
    required property string provider

    objectName: "keys.addbar." + provider
    spacing: 8

    function focusKey() {
        keyField.forceActiveFocus()
    }

    MacInputField {
        id: labelField
        objectName: "keys.addbar.label"
        Layout.preferredWidth: 160
        height: 36
        placeholderText: "Label (Work, Team\u2026)"
        text: bar.state.accountLabel
        onTextEdited: bar.state.accountLabel = text
        onAccepted: bar.state.addAccount()
        KeyNavigation.tab: keyField
    }
    MacInputField {
        id: keyField
        objectName: "keys.addbar.key"
        Layout.fillWidth: true
        height: 36
        mono: true
        secure: true
        placeholderText: "Paste API key"
        text: bar.state.accountKey
        onTextEdited: bar.state.accountKey = text
        onAccepted: bar.state.addAccount()
        KeyNavigation.tab: addButton
        KeyNavigation.backtab: labelField
    }
    Item {
        implicitWidth: addButton.implicitWidth
        implicitHeight: addButton.implicitHeight
        MacPrimaryButton {
            id: addButton
            objectName: "keys.addbar.add"
            text: "Add"
            enabled: bar.state.canAddAccount
            onClicked: bar.state.addAccount()
            KeyNavigation.tab: cancelButton
            KeyNavigation.backtab: keyField
        }
        BusyMark {
            objectName: "keys.addbar.busy"
            visible: bar.state.addBusy
            anchors.verticalCenter: addButton.verticalCenter
            anchors.right: addButton.left
            anchors.rightMargin: 6
            Accessible.ignored: false
            Accessible.role: Accessible.Animation
            Accessible.name: "Adding the account"
        }
    }
    MacOutlineButton {
        id: cancelButton
        objectName: "keys.addbar.cancel"
        text: "Cancel"
        onClicked: bar.state.cancelAddAccount()
        KeyNavigation.backtab: addButton
    }
}

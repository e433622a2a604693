// One row of the free providers' list: "Added" with "Remove" for a provider that has a key,
// "Add" for one that has none (on to Discover), "Turn On" for the on-device model.
import QtQuick
import Corvane.Design
import Corvane.App

SetupListRow {
    id: choice

    required property SetupState setup
    required property string key
    required property string name
    required property string detail
    required property string monogram
    required property string tone
    required property bool added
    /// "remove", "add", "turnOn", or empty for a bare "Added".
    required property string action
    /// Its "Remove" or "Turn On" has been running for a while.
    required property bool busy

    objectName: "setup.choice." + key
    badge: monogram
    badgeTone: tone
    first: name
    second: detail

    MacTag {
        objectName: "setup.added." + choice.key
        visible: choice.added
        lightScheme: true
        text: "Added"
        systemImage: "checkmark"
        tone: "green"
    }
    MacButton {
        id: removeButton
        objectName: "setup.remove." + choice.key
        visible: choice.action === "remove"
        lightScheme: true
        kind: "outline"
        size: "small"
        text: "Remove"
        onClicked: choice.setup.remove(choice.key)
        MacToolTip {
            visible: removeButton.hovered
            delay: 500
            text: "Removes every " + choice.name + " key on this computer"
        }
    }
    MacButton {
        objectName: "setup.add." + choice.key
        visible: choice.action === "add"
        lightScheme: true
        kind: "outline"
        size: "regular"
        text: "Add"
        onClicked: choice.setup.add(choice.key)
    }
    MacButton {
        objectName: "setup.turnOn." + choice.key
        visible: choice.action === "turnOn"
        lightScheme: true
        kind: "outline"
        size: "regular"
        text: "Turn On"
        onClicked: choice.setup.turnOn(choice.key)
    }
    BusyMark {
        objectName: "setup.busy." + choice.key
        visible: choice.busy
        color: choice.colours.mutedColor
    }
}

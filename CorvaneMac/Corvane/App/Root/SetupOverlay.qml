// The set-up assistant over the whole window, above everything else, on a black layer at 35 %
// that swallows every click; only the assistant's finish action takes it away. It takes focus
// while open and gives it back to the control that had it before (or to the screen's main field).
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import Corvane.App
import Corvane.Design

Popup {
    id: overlay

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property MacShellCommands commands
    /// The control that had focus when the assistant opened.
    property Item returnFocus: null

    objectName: "setup.overlay"
    anchors.centerIn: Overlay.overlay
    z: 20
    modal: true
    focus: true
    dim: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    background: null
    Overlay.modal: Rectangle {
        objectName: "setup.dim"
        color: Qt.rgba(0, 0, 0, 0.35)
    }

    /// The assistant's finish action ends the set-up.
    function followAssistant(assistant) {
        assistant.finished.connect(() => overlay.commands.finishSetup())
    }

    onAboutToShow: overlay.returnFocus = overlay.MacModalScope.opener()
    onClosed: {
        MacModalScope.returnFocus(overlay.returnFocus)
        overlay.returnFocus = null
    }

    contentItem: SheetContent {
        focus: true
        active: overlay.visible
        file: "../Setup/SetupAssistantSheet.qml"
        models: ({ nav: overlay.nav, workspace: overlay.workspace })
        onLoaded: overlay.followAssistant(item)
    }
}

// The set-up assistant over the whole window, above everything else, on a black layer at 35 %
// that swallows every click; only the assistant's finish action takes it away.
// Screens are made from components of this file by Loaders; Qt 6.4's Loader cannot make bound
// components, so the components reach the file's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import Corvane.App

Popup {
    id: overlay

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property MacShellCommands commands

    objectName: "setup.overlay"
    anchors.centerIn: Overlay.overlay
    z: 20
    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    background: null
    Overlay.modal: Rectangle {
        objectName: "setup.dim"
        color: Qt.rgba(0, 0, 0, 0.35)
    }

    contentItem: Loader {
        active: overlay.visible
        sourceComponent: Component {
            SetupAssistantSheet {
                nav: overlay.nav
                workspace: overlay.workspace
                onFinished: overlay.commands.finishSetup()
            }
        }
    }
}

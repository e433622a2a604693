// A window holding only the router chat screen, for the screen's window tests and screenshots.
import QtQuick
import QtQuick.Window
import Corvane.App

Window {
    id: window

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    // False drops the screen, as leaving the chat section does; true makes it anew.
    property bool shown: true

    width: 1100
    height: 720
    visible: true

    // Made once the window's models are set.
    Loader {
        anchors.fill: parent
        active: window.shown && window.workspace !== null && window.nav !== null
        sourceComponent: MacChatView {
            objectName: "chat.view"
            nav: window.nav
            workspace: window.workspace
        }
    }
}

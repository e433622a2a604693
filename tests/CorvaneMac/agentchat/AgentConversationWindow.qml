// A window holding only the agent conversation screen, for the screen's window tests.
import QtQuick
import QtQuick.Window
import Corvane.App

Window {
    id: window

    required property AppModel model
    // False drops the screen, as leaving the agents section does; true makes it anew.
    property bool shown: true

    // A window-wide shortcut, as the main window's section keys are: it answers only while the
    // window handles its events.
    signal shortcutAnswered()

    width: 1100
    height: 720
    visible: true

    Shortcut {
        sequence: "Ctrl+1"
        onActivated: window.shortcutAnswered()
    }

    Loader {
        anchors.fill: parent
        active: window.shown
        sourceComponent: ConversationDetailView {
            model: window.model
        }
    }
}

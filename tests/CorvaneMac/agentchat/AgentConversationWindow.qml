// A window holding only the agent conversation screen, for the screen's window tests.
import QtQuick
import QtQuick.Window
import Corvane.App

Window {
    id: window

    required property AppModel model
    // False drops the screen, as leaving the agents section does; true makes it anew.
    property bool shown: true

    width: 1100
    height: 720
    visible: true

    Loader {
        anchors.fill: parent
        active: window.shown
        sourceComponent: ConversationDetailView {
            model: window.model
        }
    }
}

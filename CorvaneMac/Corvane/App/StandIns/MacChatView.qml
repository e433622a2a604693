// Stand-in until the screen is built.
import QtQuick
import QtQuick.Controls
import Corvane.App

StandInScreen {
    title: "Chat"
    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    
    TextArea {
        objectName: "chat.composer"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 20
    }
}

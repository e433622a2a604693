// Stand-in until the screen is built.
import QtQuick
import QtQuick.Controls
import Corvane.App

StandInScreen {
    id: sheet

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// Sent from the skip control and the last step.
    signal finished()

    title: "Setup Assistant"
    implicitWidth: 560
    implicitHeight: 420

    Button {
        objectName: "setup.skip"
        text: "Skip"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 20
        onClicked: sheet.finished()
    }
}

// Stand-in until the screen is built.
import QtQuick
import Corvane.Design
import Corvane.App

StandInScreen {
    title: "Settings"
    required property MacNavigation nav
    required property AppModel model
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    property AccountGate gate: null
}

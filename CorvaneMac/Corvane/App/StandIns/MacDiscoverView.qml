// Stand-in until the screen is built.
import QtQuick
import Corvane.App

StandInScreen {
    title: "Discover"
    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
}

// Stand-in until the screen is built.
import QtQuick
import Corvane.App

StandInScreen {
    title: "Receipts"
    required property MacRouterWorkspaceModel workspace
}

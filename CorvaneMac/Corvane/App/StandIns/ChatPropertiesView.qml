// Stand-in until the screen is built.
import QtQuick
import Corvane.App

StandInScreen {
    title: "Chat Properties"
    required property AppModel model
}

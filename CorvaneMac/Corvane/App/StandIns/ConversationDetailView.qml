// Stand-in until the screen is built.
import QtQuick
import Corvane.App

StandInScreen {
    title: "Conversation"
    required property AppModel model
}

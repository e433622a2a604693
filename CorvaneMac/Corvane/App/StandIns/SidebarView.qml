// Stand-in until the screen is built.
import QtQuick
import Corvane.App

StandInScreen {
    title: "Agents"
    required property AppModel model
}

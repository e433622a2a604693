// Stand-in until the screen is built.
import QtQuick
import Corvane.App

StandInScreen {
    title: "Add Bot"
    required property AppModel model
    implicitWidth: 420
    implicitHeight: 320
}

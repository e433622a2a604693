// Stand-in until the screen is built.
import QtQuick
import Corvane.Design
import Corvane.App

StandInScreen {
    title: "Sign In"
    required property AccountGate gate
    required property MacAppearanceStore appearance
    implicitWidth: 460
    implicitHeight: 560
}

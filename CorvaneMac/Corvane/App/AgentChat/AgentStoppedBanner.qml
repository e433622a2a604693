// The red line above the transcript while every run is stopped.
import QtQuick
import Corvane.Design

Rectangle {
    id: banner

    objectName: "agents.banner"
    implicitHeight: label.implicitHeight + 20
    radius: 8
    color: MacTheme.danger

    Accessible.role: Accessible.StaticText
    Accessible.name: "Stopped"

    Row {
        id: label
        x: 10
        y: 10
        width: banner.width - 20
        spacing: 6

        SymbolIcon {
            id: icon
            name: "stop.circle.fill"
            size: 12
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "agents.banner.text"
            width: label.width - icon.width - label.spacing
            text: "Stopped. Every coordinator and worker task was cancelled. Send a message to start a new run."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(12, Font.Medium)
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

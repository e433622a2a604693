// The chat-properties inspector column: a header with its own close control (there is no
// platform one), then the properties of the inspected answer.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: pane

    required property AppModel model

    objectName: "inspector"
    color: MacTheme.panel

    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: MacTheme.rule
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: "Chat Properties"
                font: CVFont.sans(13, Font.DemiBold)
                color: MacTheme.ink
            }
            MacButton {
                objectName: "inspector.close"
                kind: "hairline"
                size: "small"
                text: "Close"
                Accessible.name: "Close Chat Properties"
                onClicked: pane.model.inspectorPresented = false
            }
        }
        ChatPropertiesView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: pane.model
        }
    }
}

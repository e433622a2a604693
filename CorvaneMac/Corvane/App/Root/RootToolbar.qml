// The window's toolbar, the same in every section: relay status, Stop all and Chat Properties
// at its trailing end.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

ToolBar {
    id: toolbar

    required property AppModel model
    required property MacShellCommands commands

    objectName: "toolbar"
    background: Rectangle {
        color: MacTheme.panel

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: MacTheme.rule
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Item {
            Layout.fillWidth: true
        }
        RelayIndicatorView {
            objectName: "toolbar.relay"
            state: toolbar.model.relay.state
            label: toolbar.model.relay.label
        }
        StopAllButton {
            objectName: "toolbar.stopAll"
            onClicked: toolbar.commands.stopAll()
        }
        MacButton {
            objectName: "toolbar.chatProperties"
            kind: "hairline"
            size: "small"
            text: "Chat Properties"
            systemImage: "info.circle"
            enabled: toolbar.model.hasInspectedTrace
            opacity: enabled ? 1 : 0.45
            Accessible.name: "Chat Properties"
            ToolTip.text: "Chat Properties"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            onClicked: toolbar.model.inspectorPresented = !toolbar.model.inspectorPresented
        }
    }
}

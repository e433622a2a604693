// The agents section: the roster's sidebar beside the selected conversation, with a rule between.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

RowLayout {
    id: screen

    required property AppModel model

    objectName: "root.agents"
    spacing: 0

    SidebarView {
        objectName: "root.agents.sidebar"
        Layout.preferredWidth: 250
        Layout.minimumWidth: 250
        Layout.maximumWidth: 250
        Layout.fillHeight: true
        model: screen.model
    }
    Rectangle {
        objectName: "root.agents.divider"
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        color: MacTheme.rule
    }
    ConversationDetailView {
        objectName: "root.agents.detail"
        Layout.fillWidth: true
        Layout.fillHeight: true
        model: screen.model
    }
}

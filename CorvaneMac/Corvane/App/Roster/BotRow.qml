// One active bot of the sidebar: its name, the "Coordinator" capsule while it is the primary
// coordinator, and its provider label. A secondary click, the Menu key or Shift+F10 opens its menu
// of "Rename..." and "Archive"; the row tells accessibility all three texts as one element.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

FocusScope {
    id: row

    required property string botId
    required property string name
    required property string providerLabel
    required property bool isCoordinator
    required property SidebarState sidebarState

    /// The menu was asked for, with the point to open it at (row coordinates).
    signal menuRequested(real x, real y, bool keyboard)

    objectName: "agents.sidebar.bot." + botId
    implicitHeight: lines.implicitHeight + 10
    activeFocusOnTab: true

    Accessible.role: Accessible.ListItem
    Accessible.name: sidebarState.botAccessibleName(name, isCoordinator, providerLabel)

    Keys.onMenuPressed: row.menuRequested(12, row.height, true)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            row.menuRequested(12, row.height, true)
            event.accepted = true
        }
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point, button) => {
            row.forceActiveFocus(Qt.MouseFocusReason)
            row.menuRequested(point.position.x, point.position.y, false)
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 6
        color: hover.hovered ? MacTheme.raised : "transparent"
        border.width: row.activeFocus ? 1 : 0
        border.color: MacTheme.link
    }

    ColumnLayout {
        id: lines
        x: 14
        y: 5
        width: row.width - 28
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                id: nameText
                objectName: "agents.sidebar.bot.name"
                Layout.maximumWidth: lines.width - (capsule.visible ? capsule.width + 6 : 0)
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: CVFont.sans(13, Font.Normal)
                color: MacTheme.ink
            }
            Rectangle {
                id: capsule
                objectName: "agents.sidebar.bot.coordinator"
                visible: row.isCoordinator
                implicitWidth: capsuleText.implicitWidth + 12
                implicitHeight: capsuleText.implicitHeight + 2
                radius: height / 2
                color: MacTheme.rule

                Text {
                    id: capsuleText
                    anchors.centerIn: parent
                    text: "Coordinator"
                    textFormat: Text.PlainText
                    font: CVFont.sans(10, Font.DemiBold)
                    color: MacTheme.ink
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }
        Text {
            id: labelText
            objectName: "agents.sidebar.bot.provider"
            Layout.fillWidth: true
            text: row.providerLabel
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: CVFont.sans(10, Font.Normal)
            color: MacTheme.inkMuted
        }
    }

    // The whole texts of an elided row.
    MacToolTip {
        id: tip
        objectName: "agents.sidebar.bot.tip"
        delay: 600
        text: row.name + "\n" + row.providerLabel
    }
    Connections {
        target: hover
        function onHoveredChanged() {
            if (hover.hovered && (nameText.truncated || labelText.truncated) && row.Window.window)
                tip.open()
            else
                tip.close()
        }
    }
}

// One active bot of the sidebar: its name, the "Coordinator" capsule while it is the primary
// coordinator, and its provider label. A secondary click, the Menu key or Shift+F10 opens its menu
// of "Rename..." and "Archive"; the row tells accessibility all three texts as one element. While
// the pointer is over a row whose texts are elided, it asks for the whole texts in a tool tip.
import QtQuick
import Corvane.Design
import Corvane.App

FocusScope {
    id: row

    required property string botId
    required property string name
    required property string providerLabel
    required property bool isCoordinator
    required property SidebarState sidebarState

    /// The pointer is over the row.
    readonly property bool hovered: hover.hovered

    /// The menu was asked for, with the point to open it at (row coordinates).
    signal menuRequested(real x, real y, bool keyboard)
    /// The pointer entered (a text to show whole) or left (an empty text) an elided row.
    signal tipRequested(string text)

    objectName: "agents.sidebar.bot." + botId
    implicitHeight: providerText.y + providerText.height + 5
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
        onHoveredChanged: {
            if (hovered && (nameText.truncated || providerText.truncated))
                row.tipRequested(row.name + "\n" + row.providerLabel)
            else if (!hovered)
                row.tipRequested("")
        }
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
        color: row.hovered ? MacTheme.raised : "transparent"

        MacFocusMark {
            shown: row.activeFocus
            cornerRadius: parent.radius
            outset: 0
        }
    }

    Text {
        id: nameText
        objectName: "agents.sidebar.bot.name"
        x: 14
        y: 5
        width: Math.min(implicitWidth, row.width - 28 - (capsule.visible ? capsule.width + 6 : 0))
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
        x: nameText.x + nameText.width + 6
        anchors.verticalCenter: nameText.verticalCenter
        width: capsuleText.implicitWidth + 12
        height: capsuleText.implicitHeight + 2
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
    Text {
        id: providerText
        objectName: "agents.sidebar.bot.provider"
        x: 14
        y: nameText.y + nameText.height + 2
        width: row.width - 28
        text: row.providerLabel
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: CVFont.sans(10, Font.Normal)
        color: MacTheme.inkMuted
    }
}

// One agent conversation of the sidebar: the symbol and the title, highlighted while selected. A
// click selects it; while the pointer is over an elided title, the row asks for it whole in a
// tool tip.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

T.AbstractButton {
    id: row

    required property int index
    required property string conversationId
    required property string title
    required property bool selected
    /// The list has the keyboard focus and this is its selected row.
    property bool focusMark: false

    /// The title is elided, so the tool tip shows it whole.
    property bool titleTruncated: false

    /// The pointer entered (a text to show whole) or left (an empty text) an elided row.
    signal tipRequested(string text)

    objectName: "agents.sidebar.conversation." + index
    implicitHeight: 28
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: 14
    rightPadding: 14

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.selected: selected

    background: Rectangle {
        x: 6
        width: row.width - 12
        height: row.height
        radius: 6
        color: row.selected ? MacTheme.accentSoft : row.hovered ? MacTheme.raised : "transparent"

        MacFocusMark {
            shown: row.focusMark
            cornerRadius: parent.radius
            outset: 0
        }
    }
    contentItem: Row {
        spacing: 8

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "bubble.left.and.bubble.right"
            size: 13
            color: row.selected ? MacTheme.link : MacTheme.inkMuted
        }
        Text {
            objectName: "agents.sidebar.conversation.title"
            anchors.verticalCenter: parent.verticalCenter
            width: row.availableWidth - 21
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: CVFont.sans(13, Font.Normal)
            color: MacTheme.ink
            onTruncatedChanged: row.titleTruncated = truncated
        }
    }

    onHoveredChanged: {
        if (hovered && titleTruncated)
            tipRequested(title)
        else if (!hovered)
            tipRequested("")
    }
}

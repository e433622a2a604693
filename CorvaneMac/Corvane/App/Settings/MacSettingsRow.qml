// One row of a settings card: the title with an optional wrapping detail on the left, the
// trailing content (a switch, a segmented control, a text or nothing) and an optional chevron on
// the right, and a hairline below unless it is the last row. A row with an action is one button
// over its whole rectangle: the pointer or the keyboard focus raises it (the keyboard focus also
// rings it), a click, Return, Enter or Space runs it once. A row without one never highlights; its trailing control works on its own.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

Item {
    id: row

    property string title: ""
    /// No detail line when empty.
    property string detail: ""
    property bool chevron: false
    property bool last: false
    /// Whether the row is a button that emits `activated`.
    property bool actionable: false
    default property alias trailing: trailingSlot.data
    readonly property bool highlighted: actionable && (button.hovered || button.visualFocus)

    signal activated()

    width: parent ? parent.width : implicitWidth
    implicitWidth: 14 + Math.max(titleText.implicitWidth, 0) + 44 + trailingBox.implicitWidth + 14
    implicitHeight: line.height + (row.last ? 0 : 1)

    T.AbstractButton {
        id: button

        objectName: row.objectName === "" ? "" : row.objectName + ".button"
        anchors.fill: parent
        visible: row.actionable
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: row.title
        Accessible.description: row.detail
        onClicked: row.activated()

        background: Rectangle {
            objectName: "highlight"
            width: button.width
            height: line.height
            color: row.highlighted ? MacTheme.raised : "transparent"

            // Inset, so the card's rounded corners never cut it.
            MacFocusMark {
                shown: button.visualFocus
                cornerRadius: 11
                outset: -3
            }
        }
    }

    Item {
        id: line

        objectName: "line"
        width: row.width
        height: Math.max(52, texts.implicitHeight + 20)

        Column {
            id: texts

            x: 14
            width: Math.max(0, line.width - 28 - 44 - trailingBox.width)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1

            Text {
                id: titleText

                objectName: "title"
                width: texts.width
                text: row.title
                textFormat: Text.PlainText
                font: CVFont.sans(14, Font.Normal)
                color: MacTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "detail"
                visible: row.detail !== ""
                width: texts.width
                text: row.detail
                textFormat: Text.PlainText
                font: CVFont.sans(12, Font.Normal)
                color: MacTheme.inkMuted
                wrapMode: Text.Wrap
            }
        }
        Row {
            id: trailingBox

            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Row {
                id: trailingSlot
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolIcon {
                objectName: "chevron"
                visible: row.chevron
                name: "chevron.right"
                size: 11
                color: MacTheme.inkMuted
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    MacHairline {
        objectName: "hairline"
        visible: !row.last
        y: line.height
        width: row.width
    }
}

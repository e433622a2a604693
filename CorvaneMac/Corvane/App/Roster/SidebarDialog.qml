// A small window-modal dialog of the agents sidebar: a bold title, a message and the caller's
// content (fields and buttons) below them, centred over the window. Escape closes it; a dialog
// over another closes alone.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design

Popup {
    id: dialog

    property string title: ""
    property string message: ""
    default property alias content: column.data

    anchors.centerIn: Overlay.overlay
    width: 300
    modal: true
    focus: true
    dim: true
    padding: 20
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: MacTheme.panel
        radius: 12
        border.width: 1
        border.color: MacTheme.ruleStrong
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title

        Text {
            objectName: "dialog.title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(13, Font.Bold)
            color: MacTheme.ink
        }
        Text {
            objectName: "dialog.message"
            Layout.fillWidth: true
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(12, Font.Normal)
            color: MacTheme.inkMuted
        }
    }
}

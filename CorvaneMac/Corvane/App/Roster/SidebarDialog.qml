// A small window-modal dialog of the agents sidebar: a bold title, a message and the caller's
// content (fields and buttons) below them, centred over the window. Focus stays inside while it
// shows (Tab goes round its stops, Return presses a focused button) and the window's
// screen-changing shortcuts wait; Escape closes it. When it closes the focus goes back to
// `opener` (or to the screen's main field when that is gone).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design

Popup {
    id: dialog

    property string title: ""
    property string message: ""
    /// The item that gets the focus back when the dialog closes; by default the one that had it
    /// when the dialog opened.
    property Item opener: null
    default property alias content: column.data

    anchors.centerIn: Overlay.overlay
    width: 300
    modal: true
    focus: true
    dim: true
    padding: 20
    closePolicy: Popup.CloseOnEscape

    onAboutToShow: {
        if (!dialog.opener)
            dialog.opener = dialog.parent ? dialog.parent.Window.activeFocusItem : null
    }
    onClosed: {
        MacModalScope.returnFocus(dialog.opener)
        dialog.opener = null
    }

    background: Rectangle {
        color: MacTheme.panel
        radius: 12
        border.width: 1
        border.color: MacTheme.ruleStrong
    }

    // The popup's one child: the popup takes its size from it.
    MacModalScope {
        objectName: dialog.objectName + ".scope"
        anchors.fill: parent
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        focus: true
        onCancelled: dialog.close()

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
}

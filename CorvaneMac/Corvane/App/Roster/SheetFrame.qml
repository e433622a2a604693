// The frame of the agent sheets: a bold title, the form, and "Cancel" and a default button at the
// bottom right. Focus stays inside; Return from a field or a control without an action of its own
// runs the default button while it is enabled (a focused button does its own action); Escape (the
// hosting sheet's) cancels.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

MacModalScope {
    id: frame

    property string title: ""
    property string confirmTitle: ""
    property bool confirmEnabled: true
    /// The start of the buttons' identifiers: "<prefix>.cancel" and "<prefix>.<confirm title>".
    property string namePrefix: ""
    /// Shown at the left of the buttons (a busy indicator).
    property alias status: statusRow.data
    default property alias form: formColumn.data

    signal confirmed()

    function confirmIfEnabled() {
        if (frame.confirmEnabled)
            frame.confirmed()
    }

    Accessible.role: Accessible.Dialog
    Accessible.name: frame.title

    onAccepted: frame.confirmIfEnabled()

    Rectangle {
        anchors.fill: parent
        color: MacTheme.canvas
        radius: 12
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        Text {
            objectName: "sheet.title"
            Layout.fillWidth: true
            text: frame.title
            textFormat: Text.PlainText
            font: CVFont.sans(13, Font.Bold)
            color: MacTheme.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ColumnLayout {
            id: formColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Row {
                id: statusRow
                Layout.alignment: Qt.AlignVCenter
            }
            Item {
                Layout.fillWidth: true
            }
            MacButton {
                id: cancel
                objectName: frame.namePrefix + ".cancel"
                kind: "outline"
                size: "compact"
                text: "Cancel"
                focusPolicy: Qt.StrongFocus
                onClicked: frame.cancelled()
            }
            MacButton {
                id: confirm
                objectName: frame.namePrefix + "." + frame.confirmTitle.toLowerCase()
                kind: "primary"
                size: "compact"
                text: frame.confirmTitle
                enabled: frame.confirmEnabled
                focusPolicy: Qt.StrongFocus
                onClicked: frame.confirmed()
            }
        }
    }
}

// The warning across the top of the window while the bot roster cannot be opened: the message,
// which wraps onto as many lines as it needs, and a Retry button level with its first line.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

Rectangle {
    id: banner

    required property string message

    signal retry()

    objectName: "roster.unavailable"
    color: MacTheme.warningSoft
    implicitHeight: row.implicitHeight + 24
    Accessible.role: Accessible.Pane
    Accessible.name: message

    RowLayout {
        id: row

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 12

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 6
            name: "exclamationmark.triangle.fill"
            size: 13
            color: MacTheme.warning
        }
        Text {
            objectName: "roster.unavailable.message"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(13, Font.Normal)
            color: MacTheme.ink
        }
        Item {
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
        }
        MacOutlineButton {
            objectName: "roster.unavailable.retry"
            Layout.alignment: Qt.AlignTop
            size: "small"
            text: "Retry"
            onClicked: banner.retry()
        }
    }
}

// One step of a bot's chain: its position, title and detail, and either the "Primary" tag or a
// switch. A switched-off step is drawn faded.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: row

    /// A step map: "id", "title", "detail", "position", "enabled".
    property var step: ({})
    property bool switchable: false
    property BotFailoverPage page: null

    readonly property bool stepEnabled: step.enabled ?? true

    objectName: "failover.row." + (step.id ?? "")
    implicitHeight: Math.max(48, content.implicitHeight + 24)
    radius: 14
    color: MacTheme.canvas
    border.width: 1
    border.color: MacTheme.rule
    opacity: stepEnabled ? 1 : 0.62

    RowLayout {
        id: content
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 22
            implicitHeight: 22
            radius: 11
            color: MacTheme.raised
            Text {
                anchors.centerIn: parent
                text: MacFormat.integer(row.step.position ?? 0)
                textFormat: Text.PlainText
                font: CVFont.mono(11, Font.Medium)
                color: MacTheme.inkSoft
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: row.step.title ?? ""
                textFormat: Text.PlainText
                font: CVFont.sans(13, Font.Medium)
                color: MacTheme.ink
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: row.step.detail ?? ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: CVFont.sans(11.5, Font.Normal)
                color: MacTheme.inkMuted
            }
        }
        Item {
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }
        MacSwitch {
            objectName: "failover.step." + (row.step.id ?? "")
            visible: row.switchable
            showLabel: false
            text: (row.step.title ?? "") + " failover"
            checked: row.stepEnabled
            onToggled: row.page.setStep(row.step.id, checked)
        }
        MacTag {
            visible: !row.switchable
            text: "Primary"
            tone: "green"
        }
    }
}

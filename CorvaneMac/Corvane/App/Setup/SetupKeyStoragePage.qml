// Where keys are kept: one choice shown as selected. It is not a control and changes nothing.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

ColumnLayout {
    id: page

    required property SetupPalette colours

    objectName: "setup.page.keyStorage"
    spacing: 12

    Item {
        Layout.fillHeight: true
    }
    SetupTitle {
        colours: page.colours
        text: "Where should your keys live?"
    }
    SetupParagraph {
        colours: page.colours
        text: "A key is the credential that lets Corvane use your account. You can review this any time in Security & API key."
    }
    Rectangle {
        objectName: "setup.keyStorage.choice"
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: choiceContent.implicitHeight + 24
        radius: 12
        color: page.colours.signalSoftColor
        border.width: 1
        border.color: page.colours.signalColor

        RowLayout {
            id: choiceContent
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 10

            Rectangle {
                objectName: "setup.keyStorage.mark"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 3
                implicitWidth: 14
                implicitHeight: 14
                radius: 7
                color: "transparent"
                border.width: 1.5
                border.color: page.colours.signalColor
                Rectangle {
                    anchors.centerIn: parent
                    width: 7
                    height: 7
                    radius: 3.5
                    color: page.colours.signalColor
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: "Only on this device"
                    font: CVFont.sans(14, Font.DemiBold)
                    color: page.colours.inkColor
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Most private. Stored in this computer\u2019s keyring; your keys never reach Corvane servers."
                    font: CVFont.sans(11.5, Font.Normal)
                    color: page.colours.mutedColor
                }
            }
        }
    }
    Item {
        Layout.fillHeight: true
    }
}

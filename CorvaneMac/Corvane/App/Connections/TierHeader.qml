// The heading of one tier of the Connections page: its number in a small circle, then the title
// and a line under it.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

RowLayout {
    id: header

    property int number: 1
    property string title: ""
    property string subtitle: ""

    spacing: 10

    Rectangle {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        implicitWidth: 22
        implicitHeight: 22
        radius: 11
        color: MacTheme.raised
        Accessible.ignored: true
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: String(header.number)
            font: CVFont.mono(12, Font.DemiBold)
            color: MacTheme.inkSoft
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        Text {
            objectName: "title"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: header.title
            font: CVFont.tracked(CVFont.sans(15, Font.DemiBold), -0.3)
            color: MacTheme.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: header.title
        }
        Text {
            objectName: "subtitle"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: header.subtitle
            font: CVFont.sans(12, Font.Normal)
            color: MacTheme.inkMuted
            wrapMode: Text.Wrap
        }
    }
}

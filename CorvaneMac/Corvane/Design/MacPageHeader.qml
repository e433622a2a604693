// A page title with an optional subtitle and content at the right.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

RowLayout {
    id: header

    property string title: ""
    property string subtitle: ""
    default property alias trailing: trailingSlot.data

    spacing: 8

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 4
        Text {
            objectName: "title"
            text: header.title
            textFormat: Text.PlainText
            font: CVFont.tracked(CVFont.sans(22, Font.Medium), -0.4)
            color: MacTheme.ink
        }
        Text {
            objectName: "subtitle"
            visible: header.subtitle !== ""
            text: header.subtitle
            textFormat: Text.PlainText
            font: CVFont.sans(13.5, Font.Normal)
            color: MacTheme.inkMuted
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    Item {
        Layout.minimumWidth: 12
        Layout.fillWidth: false
    }
    Row {
        id: trailingSlot
        Layout.alignment: Qt.AlignTop
    }
}

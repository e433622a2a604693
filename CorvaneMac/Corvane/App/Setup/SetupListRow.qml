// One row of the set-up card's lists: the monogram, two lines and the trailing controls (the
// row's children), on a rounded, outlined row background.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: row

    required property SetupPalette colours
    property string badge: ""
    property string badgeTone: ""
    property string first: ""
    property string second: ""
    /// The second line wraps onto as many lines as it needs instead of being cut to one.
    property bool wrapsSecond: false
    default property alias trailing: trailingRow.data

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 20
    radius: 14
    color: colours.rowBg
    border.width: 1
    border.color: colours.ruleColor

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        MacCandyMonogram {
            lightScheme: true
            text: row.badge
            tone: row.badgeTone
            size: 36
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 1
            Text {
                objectName: "first"
                Layout.fillWidth: true
                text: row.first
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: CVFont.sans(13, Font.Medium)
                color: row.colours.inkColor
            }
            Text {
                objectName: "second"
                Layout.fillWidth: true
                text: row.second
                textFormat: Text.PlainText
                wrapMode: row.wrapsSecond ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.wrapsSecond ? 1000 : 1
                elide: row.wrapsSecond ? Text.ElideNone : Text.ElideRight
                font: CVFont.sans(11.5, Font.Normal)
                color: row.colours.mutedColor
            }
        }
        RowLayout {
            id: trailingRow
            Layout.leftMargin: 8
            Layout.alignment: Qt.AlignVCenter
            spacing: 6
        }
    }
}

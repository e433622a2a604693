// The column beside the chat that prints the honest receipt of one request under a fixed header,
// with the request's prompt under the card, or an empty state. It keeps no state: the screen
// passes what it shows. 320 points wide; only the card and caption scroll.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

Rectangle {
    id: column

    /// The receipt to print (a receipt display record); none shows the empty state.
    property var receipt: null
    /// The prompt of the receipted request, shown under the card; none or empty shows nothing.
    property string promptCaption: ""
    /// The sentence of the empty state.
    property string emptyText: ""

    readonly property bool hasReceipt: receipt !== null && receipt !== undefined

    objectName: "receipt.column"
    width: 320
    implicitWidth: 320
    color: MacTheme.panel

    Accessible.role: Accessible.Grouping
    Accessible.name: "Live Honest Receipt"

    Rectangle {
        width: 1
        height: parent.height
        color: MacTheme.rule
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            MacSectionLabel {
                Layout.fillWidth: true
                text: "Live Honest Receipt"
            }
            Row {
                Layout.leftMargin: 6
                spacing: 5
                Rectangle {
                    width: 6
                    height: 6
                    radius: 3
                    color: MacTheme.plan
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "$0 Markup"
                    textFormat: Text.PlainText
                    font: CVFont.mono(10.5, Font.Normal)
                    color: MacTheme.planInk
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        Flickable {
            id: scroller
            objectName: "receipt.column.scroll"
            visible: column.hasReceipt
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: printed.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: printed
                width: scroller.width
                spacing: 12
                MacHonestReceiptCard {
                    Layout.fillWidth: true
                    receipt: column.hasReceipt ? column.receipt : null
                    surfaceBehind: MacTheme.panel
                }
                Text {
                    objectName: "receipt.column.caption"
                    visible: column.promptCaption !== ""
                    Layout.fillWidth: true
                    text: column.promptCaption
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font: CVFont.sans(11.5, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }
        }

        Item {
            objectName: "receipt.column.empty"
            visible: !column.hasReceipt
            Layout.fillWidth: true
            Layout.fillHeight: true
            Accessible.role: Accessible.StaticText
            Accessible.name: column.emptyText

            Column {
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 8
                SymbolIcon {
                    name: "doc.text"
                    size: 20
                    color: MacTheme.inkDim
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "receipt.column.emptyText"
                    width: parent.width
                    text: column.emptyText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: CVFont.sans(12, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }
        }
    }
}

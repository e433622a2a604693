// The ledger table: a header line, then one line per filtered receipt (time, request, route,
// cost, saved), or the empty text. A click selects the receipt in the workspace; the selected
// and the hovered line are both raised.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Item {
    id: table

    required property ReceiptsState receiptsState
    property string emptyText: ""

    readonly property int rowCount: table.receiptsState.counts[table.receiptsState.filter] ?? 0

    objectName: "receipts.table"
    implicitHeight: stack.implicitHeight

    component GridRow: RowLayout {
        spacing: 12
        x: 14
        width: table.width - 28
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: MacTheme.panel
    }

    Column {
        id: stack
        width: parent.width

        Item {
            width: parent.width
            height: 32
            GridRow {
                anchors.verticalCenter: parent.verticalCenter
                MacSectionLabel { text: "Time"; Layout.preferredWidth: 76 }
                MacSectionLabel { text: "Request"; Layout.fillWidth: true }
                MacSectionLabel { text: "Route"; Layout.preferredWidth: 228 }
                Item {
                    Layout.preferredWidth: 72
                    implicitHeight: costLabel.implicitHeight
                    MacSectionLabel { id: costLabel; text: "Cost"; anchors.right: parent.right }
                }
                Item {
                    Layout.preferredWidth: 72
                    implicitHeight: savedLabel.implicitHeight
                    MacSectionLabel { id: savedLabel; text: "Saved"; anchors.right: parent.right }
                }
            }
        }

        MacHairline { width: parent.width }

        Text {
            objectName: "receipts.table.empty"
            visible: table.rowCount === 0
            width: parent.width
            topPadding: 24
            bottomPadding: 24
            leftPadding: 14
            rightPadding: 14
            text: table.emptyText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(12.5, Font.Normal)
            color: MacTheme.inkMuted
        }

        Repeater {
            objectName: "receipts.table.rows"
            model: table.receiptsState.rows

            delegate: T.AbstractButton {
                id: line

                required property int index
                required property string receiptID
                required property var receipt
                required property string createdAt
                required property string modelUsed
                required property string routeColumnText
                required property double costUSD
                required property double savedUSD

                readonly property bool isSelected: receiptID === table.receiptsState.selectedID
                readonly property bool isHovered: receiptID === table.receiptsState.hoveredID
                readonly property bool isLast: index === table.rowCount - 1
                readonly property string prompt: {
                    table.receiptsState.promptsRevision
                    return table.receiptsState.promptFor(receipt)
                }

                objectName: "receipts.row." + index
                width: stack.width
                // Every line but the first starts with its hairline.
                topPadding: 8 + (index > 0 ? 1 : 0)
                bottomPadding: 8
                leftPadding: 14
                rightPadding: 14
                implicitHeight: Math.max(44 + (index > 0 ? 1 : 0), implicitContentHeight + topPadding + bottomPadding)
                hoverEnabled: true

                Accessible.role: Accessible.Button
                Accessible.name: (prompt !== "" ? prompt : modelUsed) + ", " + routeColumnText
                Accessible.selectable: true
                Accessible.selected: isSelected

                onHoveredChanged: hovered ? table.receiptsState.enterRow(receiptID)
                                          : table.receiptsState.leaveRow(receiptID)
                onClicked: table.receiptsState.select(receiptID)

                background: Item {
                    // The last line's fill follows the table's lower corners.
                    Rectangle {
                        objectName: "fill"
                        visible: line.isSelected || line.isHovered
                        y: line.index > 0 ? 1 : 0
                        width: parent.width
                        height: parent.height - y
                        radius: line.isLast ? 18 : 0
                        color: MacTheme.raised
                        Rectangle {
                            visible: line.isLast
                            width: parent.width
                            height: Math.min(parent.height, 18)
                            color: MacTheme.raised
                        }
                    }
                    MacHairline {
                        visible: line.index > 0
                        width: parent.width
                    }
                }

                contentItem: RowLayout {
                    spacing: 12

                    Text {
                        objectName: "time"
                        Layout.preferredWidth: 76
                        text: table.receiptsState.timeText(line.createdAt)
                        textFormat: Text.PlainText
                        font: CVFont.mono(12, Font.Normal)
                        color: MacTheme.inkMuted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "request"
                        Layout.fillWidth: true
                        text: line.prompt !== "" ? line.prompt : line.modelUsed
                        textFormat: Text.PlainText
                        font: CVFont.sans(12.5, Font.Normal)
                        color: MacTheme.ink
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "route"
                        Layout.preferredWidth: 228
                        text: line.routeColumnText
                        textFormat: Text.PlainText
                        font: CVFont.sans(12.5, Font.Normal)
                        color: MacTheme.inkSoft
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "cost"
                        Layout.preferredWidth: 72
                        horizontalAlignment: Text.AlignRight
                        text: MacFormat.dollars(line.costUSD)
                        textFormat: Text.PlainText
                        font: CVFont.mono(12, Font.Normal)
                        color: line.costUSD !== 0 ? MacTheme.ink : MacTheme.freeInk
                        elide: Text.ElideLeft
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "saved"
                        Layout.preferredWidth: 72
                        horizontalAlignment: Text.AlignRight
                        text: table.receiptsState.savedText(line.savedUSD)
                        textFormat: Text.PlainText
                        font: CVFont.mono(12, Font.Normal)
                        color: MacTheme.inkSoft
                        elide: Text.ElideLeft
                        maximumLineCount: 1
                    }
                }
            }
        }
    }

    // The outline over everything, so row fills never cover it.
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: "transparent"
        border.width: 1
        border.color: MacTheme.rule
    }
}

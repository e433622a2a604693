// The ledger table: a header line, then one line per filtered receipt (time, request, route,
// cost, saved), or the empty text. A click selects the receipt in the workspace; the selected
// and the hovered line are both raised. The table is a Tab stop while it has lines: the list keys
// then move the selection, which is kept in view and ringed.
pragma ComponentBehavior: Bound
import QtQuick
import Corvane.Design
import Corvane.App

Item {
    id: table

    required property ReceiptsState receiptsState
    property string emptyText: ""
    /// The part of the table that the page's scroll view shows, in the table's coordinates. Only
    /// the lines inside it (and a short buffer) are made, so a long list costs what a screenful does.
    property real viewportTop: 0
    property real viewportHeight: height

    readonly property int rowCount: rowsView.count
    /// Every line is one grid row of at least 44 points, then its hairline: one fixed pitch, so
    /// the list's height and each line's place follow from the count alone.
    readonly property real rowHeight: Math.max(44, Math.ceil(Math.max(sansMetrics.height, monoMetrics.height)) + 16) + 1
    readonly property real rowsTop: head.height + headRule.height

    // The grid shared by the header and the lines (see ReceiptsGrid).
    readonly property var grid: table.receiptsState.grid(width)
    readonly property real timeX: grid.timeX
    readonly property real timeWidth: grid.timeWidth
    readonly property real requestX: grid.requestX
    readonly property real requestWidth: grid.requestWidth
    readonly property real routeX: grid.routeX
    readonly property real routeWidth: grid.routeWidth
    readonly property real costX: grid.costX
    readonly property real costWidth: grid.costWidth
    readonly property real savedX: grid.savedX
    readonly property real savedWidth: grid.savedWidth

    objectName: "receipts.table"
    implicitHeight: rowsTop + (rowCount > 0 ? rowCount * rowHeight : emptyLine.implicitHeight)

    // Only the keyboard gives the table the focus (its lines are pointer areas, not controls).
    activeFocusOnTab: rowCount > 0
    Accessible.role: Accessible.Table
    Accessible.name: "Receipts"

    /// Brings the selected line into the page's view.
    function showSelected() {
        const row = table.receiptsState.selectedRow
        if (row >= 0)
            MacFocusScroll.revealPart(table, table.rowsTop + row * table.rowHeight, table.rowHeight)
    }

    onActiveFocusChanged: if (activeFocus) showSelected()
    // Up, Down, Page Up, Page Down, Home and End move the selection as in any list; a page is
    // the lines the page's view shows whole.
    Keys.onPressed: event => {
        const row = MacListKeys.rowAfter(event.key, table.receiptsState.selectedRow, table.rowCount,
                                         MacListKeys.pageRows(table.viewportHeight, table.rowHeight))
        if (row < 0)
            return
        table.receiptsState.selectRow(row)
        table.showSelected()
        event.accepted = true
    }

    component Cell: Text {
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        elide: horizontalAlignment === Text.AlignRight ? Text.ElideLeft : Text.ElideRight
        maximumLineCount: 1
    }

    component Head: MacSectionLabel {
        anchors.verticalCenter: parent.verticalCenter
    }

    FontMetrics {
        id: sansMetrics
        font: CVFont.sans(12.5, Font.Normal)
    }
    FontMetrics {
        id: monoMetrics
        font: CVFont.mono(12, Font.Normal)
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: MacTheme.panel
    }

    Item {
        id: head
        width: parent.width
        height: 32
        Head { objectName: "receipts.table.head.time"; x: table.timeX; text: "Time" }
        Head { objectName: "receipts.table.head.request"; x: table.requestX; text: "Request" }
        Head { objectName: "receipts.table.head.route"; x: table.routeX; text: "Route" }
        Head { objectName: "receipts.table.head.cost"; x: table.costX + table.costWidth - width; text: "Cost" }
        Head { objectName: "receipts.table.head.saved"; x: table.savedX + table.savedWidth - width; text: "Saved" }
    }

    MacHairline {
        id: headRule
        y: head.height
        width: parent.width
    }

    Text {
        id: emptyLine
        objectName: "receipts.table.empty"
        y: table.rowsTop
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

    // The list covers only the shown part of the lines' area and scrolls along with the page, so
    // its lines land where they would stand in the full table.
    MacListView {
        id: rowsView

        readonly property real linesHeight: table.rowCount * table.rowHeight
        readonly property real shownTop: Math.max(0, Math.min(table.viewportTop - table.rowsTop, linesHeight))
        readonly property real shownBottom: Math.max(shownTop, Math.min(table.viewportTop + table.viewportHeight - table.rowsTop, linesHeight))

        /// Puts the list's view back on the shown part. The list moves its origin to keep its lines
        /// still when rows come or go above them, and starts over at the top with a new model; the
        /// first line always stands at the origin, so the view is placed from there.
        function follow() {
            if (contentY !== originY + shownTop)
                contentY = originY + shownTop
        }

        objectName: "receipts.table.rows"
        y: table.rowsTop + shownTop
        width: table.width
        height: shownBottom - shownTop
        interactive: false
        // Lines are made as they scroll into view; a buffer would double what a filter change makes.
        cacheBuffer: 0
        // No current line: the view would otherwise keep the first line made wherever it is.
        currentIndex: -1
        model: table.receiptsState.rows
        onShownTopChanged: follow()
        onCountChanged: follow()
        onModelChanged: follow()
        onContentYChanged: follow()
        onOriginYChanged: follow()

        // A line is a plain pointer area rather than a control: a screenful of them is made on
        // every filter change.
        delegate: MouseArea {
            id: line

            required property int index
            required property string receiptID
            required property var receipt
            required property string createdAt
            required property string modelUsed
            required property string routeColumnText
            required property double costUSD
            required property bool answered
            required property string costText
            required property string savedColumnText

            readonly property bool isSelected: receiptID === table.receiptsState.selectedID
            readonly property bool isHovered: receiptID === table.receiptsState.hoveredID
            readonly property bool isLast: index === table.rowCount - 1
            readonly property string prompt: {
                table.receiptsState.promptsRevision
                return table.receiptsState.promptFor(receipt)
            }

            objectName: "receipts.row." + index
            width: rowsView.width
            height: table.rowHeight
            hoverEnabled: true

            Accessible.role: Accessible.Button
            Accessible.name: (prompt !== "" ? prompt : modelUsed) + ", " + routeColumnText
            Accessible.selectable: true
            Accessible.selected: isSelected
            Accessible.onPressAction: table.receiptsState.select(receiptID)

            onContainsMouseChanged: containsMouse ? table.receiptsState.enterRow(receiptID)
                                                  : table.receiptsState.leaveRow(receiptID)
            onClicked: table.receiptsState.select(receiptID)

            // The last line's fill follows the table's lower corners.
            Rectangle {
                objectName: "fill"
                visible: line.isSelected || line.isHovered
                width: parent.width
                height: parent.height - (line.isLast ? 0 : 1)
                radius: line.isLast ? 18 : 0
                color: MacTheme.raised
                Rectangle {
                    visible: line.isLast
                    width: parent.width
                    height: Math.min(parent.height, 18)
                    color: MacTheme.raised
                }
            }
            MacFocusMark {
                objectName: "receipts.table.focusMark"
                shown: line.isSelected && table.activeFocus
                cornerRadius: line.isLast ? 18 : 8
                outset: -2
            }
            // Every line but the last ends in its hairline.
            MacHairline {
                visible: !line.isLast
                y: parent.height - 1
                width: parent.width
            }

            Item {
                width: parent.width
                height: parent.height - 1

                Cell {
                    objectName: "time"
                    x: table.timeX
                    width: table.timeWidth
                    text: table.receiptsState.timeText(line.createdAt)
                    font: CVFont.mono(12, Font.Normal)
                    color: MacTheme.inkMuted
                }
                Cell {
                    objectName: "request"
                    x: table.requestX
                    width: table.requestWidth
                    text: line.prompt !== "" ? line.prompt : line.modelUsed
                    font: CVFont.sans(12.5, Font.Normal)
                    color: MacTheme.ink
                }
                Cell {
                    objectName: "route"
                    x: table.routeX
                    width: table.routeWidth
                    text: line.routeColumnText
                    font: CVFont.sans(12.5, Font.Normal)
                    color: MacTheme.inkSoft
                }
                Cell {
                    objectName: "cost"
                    x: table.costX
                    width: table.costWidth
                    horizontalAlignment: Text.AlignRight
                    text: line.costText
                    font: CVFont.mono(12, Font.Normal)
                    color: !line.answered ? MacTheme.inkSoft : line.costUSD !== 0 ? MacTheme.ink : MacTheme.freeInk
                }
                Cell {
                    objectName: "saved"
                    x: table.savedX
                    width: table.savedWidth
                    horizontalAlignment: Text.AlignRight
                    text: line.savedColumnText
                    font: CVFont.mono(12, Font.Normal)
                    color: MacTheme.inkSoft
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

// The receipts section: monthly figures, the spend cap, filter chips with counts, the table of
// receipts and, beside the scrolling page, the live receipt column of the selected receipt.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: screen

    required property MacRouterWorkspaceModel workspace

    readonly property string emptyText: "No requests in this view yet. Send a message in Chat."
    readonly property var filterTitles: [
        { value: "all", title: "All" },
        { value: "plan", title: "Plan" },
        { value: "byok", title: "BYOK" },
        { value: "freeCloud", title: "Free Cloud" },
        { value: "local", title: "Local" }
    ]

    objectName: "receipts.screen"
    color: MacTheme.canvas

    ReceiptsState {
        id: receiptsState
        workspace: screen.workspace
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroller
            objectName: "receipts.scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Flickable {
                id: pageView
                objectName: "receipts.page"
                contentWidth: width
                contentHeight: pageBody.implicitHeight
                boundsBehavior: Flickable.StopAtBounds

                Item {
                    id: pageBody
                    width: pageView.width
                    implicitHeight: page.implicitHeight + 56

                    // A plain column: its children's wrapped texts must not feed back into a layout.
                    Column {
                        id: page
                        x: 28
                        y: 28
                        width: Math.min(820, parent.width - 56)
                        spacing: 20

                        MacPageHeader {
                            width: page.width
                            title: "Receipts"
                            subtitle: "Every request, and where its cost came from."
                        }

                        RowLayout {
                            width: page.width
                            spacing: 12

                            ReceiptFigureTile {
                                objectName: "receipts.kpi.spent"
                                Layout.fillWidth: true
                                Layout.preferredWidth: (page.width - 24) / 3
                                label: "Spent this month"
                                value: receiptsState.spentText
                                caption: receiptsState.capText
                                tint: MacTheme.ink
                            }
                            ReceiptFigureTile {
                                objectName: "receipts.kpi.requests"
                                Layout.fillWidth: true
                                Layout.preferredWidth: (page.width - 24) / 3
                                label: "Requests"
                                value: MacFormat.integer(screen.workspace.requestsThisMonth)
                                caption: "this month"
                                tint: MacTheme.ink
                            }
                            ReceiptFigureTile {
                                objectName: "receipts.kpi.zero"
                                Layout.fillWidth: true
                                Layout.preferredWidth: (page.width - 24) / 3
                                label: "At $0.00"
                                value: MacFormat.integer(screen.workspace.zeroCostRequestsThisMonth)
                                caption: "Plan \u00b7 Local \u00b7 Free"
                                tint: MacTheme.planInk
                            }
                        }

                        MacSpendCapCard {
                            objectName: "receipts.cap"
                            width: page.width
                            workspace: receiptsState.capSource
                        }

                        MacSegmented {
                            objectName: "receipts.filter"
                            label: "Filter receipts"
                            fullWidth: false
                            selection: receiptsState.filter
                            options: screen.filterTitles.map(option => ({
                                value: option.value,
                                title: option.title,
                                count: receiptsState.counts[option.value] ?? 0,
                                identifier: "receipts.filter." + option.value
                            }))
                            onActivated: value => {
                                receiptsState.filter = value
                                selection = Qt.binding(() => receiptsState.filter)
                            }
                        }

                        ReceiptsTable {
                            id: table
                            width: page.width
                            viewportTop: pageView.contentY - page.y - table.y
                            viewportHeight: pageView.height
                            receiptsState: receiptsState
                            emptyText: screen.emptyText
                        }

                        MacCaption {
                            width: page.width
                            text: "Select a row to see its receipt on the right"
                        }
                    }
                }
            }
        }

        MacReceiptColumn {
            Layout.fillHeight: true
            receipt: receiptsState.selectedReceipt ?? null
            promptCaption: receiptsState.selectedPrompt
            emptyText: screen.emptyText
        }
    }
}

import QtQuick
import QtTest
import Corvane.Design

TestCase {
    id: testCase
    name: "Receipts"
    when: windowShown
    visible: true
    width: 900
    height: 700

    readonly property var receipt: ({
        shortID: "9F2A", isPrivate: false, costUSD: 0.0031, costText: "$0.0031", savedUSD: 0.0412, modelUsed: "llama-3.3-70b",
        poolLabel: "Corvane Free", privacyRowText: "Corvane Free · Not private", latencyMS: 812,
        tokensText: "unknown", isVerified: false,
        trace: [{ id: 1, provider: "Groq", outcome: "OK 200", ok: true }]
    })

    Component {
        id: sheetComponent
        MacHonestReceiptSheet {}
    }
    Component {
        id: columnComponent
        MacReceiptColumn {}
    }
    Component {
        id: holder
        Item {
            width: 900
            height: 700
        }
    }

    function test_sheetClosesOncePerButtonOrEscape() {
        let closes = 0
        const sheet = createTemporaryObject(sheetComponent, testCase, { receipt: testCase.receipt, close: () => closes++ })
        compare(sheet.width, 380)
        compare(sheet.height, 580)
        verify(findChild(sheet, "honest.receipt") !== null)
        const button = findChild(sheet, "receipt.sheet.close")
        compare(button.Accessible.name, "Close receipt")
        mouseClick(button)
        compare(closes, 1)
        sheet.forceActiveFocus()
        keyClick(Qt.Key_Escape)
        compare(closes, 2)
        keyClick(Qt.Key_Return)
        compare(closes, 2)
    }

    function test_columnIs320WideAtEveryWidth_data() {
        return [{ tag: "narrow", width: 400 }, { tag: "wide", width: 1600 }]
    }

    function test_columnIs320WideAtEveryWidth(data) {
        const parent = createTemporaryObject(holder, testCase, { width: data.width })
        const column = columnComponent.createObject(parent, { height: 600, emptyText: "Nothing yet." })
        compare(column.width, 320)
        compare(column.objectName, "receipt.column")
    }

    function test_emptyStateSitsInTheMiddle() {
        const column = createTemporaryObject(columnComponent, testCase, {
            height: 640, emptyText: "Send a message and its honest receipt prints here. And a second sentence, long enough to wrap."
        })
        waitForItemPolished(column)
        const empty = findChild(column, "receipt.column.empty")
        verify(empty.visible)
        verify(!findChild(column, "receipt.column.scroll").visible)
        const sentence = findChild(column, "receipt.column.emptyText")
        compare(sentence.width, 256)
        verify(sentence.lineCount > 1)
        compare(sentence.horizontalAlignment, Text.AlignHCenter)
        const centre = sentence.mapToItem(empty, sentence.width / 2, 0)
        fuzzyCompare(centre.x, empty.width / 2, 1)
        const box = sentence.parent
        const top = box.mapToItem(empty, 0, 0).y
        fuzzyCompare(top + box.height / 2, empty.height / 2, 1)
    }

    function test_captionUnderTheCard_data() {
        return [
            { tag: "none", caption: "", shown: false },
            { tag: "long", caption: "word ".repeat(200), shown: true },
        ]
    }

    function test_captionUnderTheCard(data) {
        const column = createTemporaryObject(columnComponent, testCase, {
            height: 640, receipt: testCase.receipt, promptCaption: data.caption, emptyText: "x"
        })
        waitForItemPolished(column)
        verify(!findChild(column, "receipt.column.empty").visible)
        const scroller = findChild(column, "receipt.column.scroll")
        verify(scroller.visible)
        const caption = findChild(column, "receipt.column.caption")
        compare(caption.visible, data.shown)
        const card = findChild(column, "honest.receipt")
        verify(card !== null)
        if (data.shown) {
            tryCompare(caption, "lineCount", 3)
            verify(caption.truncated)
            compare(scroller.contentHeight, card.height + 12 + caption.height)
        } else {
            compare(scroller.contentHeight, card.height)
        }
    }
}

import QtQuick
import QtTest
import Corvane.Design

TestCase {
    id: testCase
    name: "ConsentSheet"
    when: windowShown
    visible: true
    width: 600
    height: 700

    Component {
        id: sheetComponent
        MacConsentSheet {}
    }

    function test_planButtonNeedsNameAndAction_data() {
        return [
            { tag: "no plan", properties: {}, shown: false },
            { tag: "name without action", properties: { planName: "Claude Pro" }, shown: false },
            { tag: "action without name", properties: { usePlan: () => {} }, shown: false },
            { tag: "both", properties: { planName: "Claude Pro", usePlan: () => {} }, shown: true, title: "Use Claude Pro instead" },
            { tag: "empty name", properties: { planName: "", usePlan: () => {} }, shown: true, title: "Use  instead" },
        ]
    }

    function test_planButtonNeedsNameAndAction(data) {
        const sheet = createTemporaryObject(sheetComponent, testCase, data.properties)
        const button = findChild(sheet, "consent.usePlan")
        compare(button.visible, data.shown)
        if (data.shown)
            compare(button.text, data.title)
        verify(findChild(sheet, "consent.allow").visible)
        verify(findChild(sheet, "consent.cancel").visible)
    }

    function test_eachButtonRunsOnlyItsOwnAction() {
        const runs = { allow: 0, usePlan: 0, cancel: 0 }
        const sheet = createTemporaryObject(sheetComponent, testCase, {
            planName: "Claude Pro",
            allow: () => runs.allow++,
            usePlan: () => runs.usePlan++,
            cancel: () => runs.cancel++,
        })
        waitForItemPolished(sheet)
        mouseClick(findChild(sheet, "consent.allow"))
        compare(runs, { allow: 1, usePlan: 0, cancel: 0 })
        mouseClick(findChild(sheet, "consent.usePlan"))
        compare(runs, { allow: 1, usePlan: 1, cancel: 0 })
        mouseClick(findChild(sheet, "consent.cancel"))
        compare(runs, { allow: 1, usePlan: 1, cancel: 1 })
        verify(sheet.visible) // closing is left to the actions
    }

    function test_fixedWidthAndNothingCut() {
        const sheet = createTemporaryObject(sheetComponent, testCase, { planName: "A plan with a rather long name that needs room", usePlan: () => {} })
        waitForItemPolished(sheet)
        compare(sheet.width, 420)
        for (const name of ["consent.explanation", "consent.footnote", "consent.title"]) {
            const text = findChild(sheet, name)
            verify(!text.truncated, name)
            verify(text.y + text.height <= sheet.height, name)
        }
        const explanation = findChild(sheet, "consent.explanation")
        compare(explanation.text, "This model runs in the cloud and is shared with other people. Your prompt leaves this computer to be answered. Receipts stay here.")
        verify(explanation.lineCount > 1)
        const cancel = findChild(sheet, "consent.cancel")
        compare(cancel.width, findChild(sheet, "consent.allow").width)
        verify(cancel.height >= 32)
    }
}

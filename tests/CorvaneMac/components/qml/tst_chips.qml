import QtQuick
import QtTest
import Corvane.Design

TestCase {
    id: testCase
    name: "Chips"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component {
        id: badgeComponent
        MacCostBadge {}
    }
    Component {
        id: failoverComponent
        MacFailoverChip {}
    }
    Component {
        id: linkedComponent
        MacLinkedSessionChip {}
    }

    function test_badgeKinds_data() {
        return [
            { tag: "plan", text: "$0.00 Plan", ink: MacTheme.planInk, fill: MacTheme.planSoft, symbol: "checkmark.seal.fill" },
            { tag: "byok", text: "BYOK", ink: MacTheme.link, fill: MacTheme.accentSoft, symbol: "key.fill" },
            { tag: "freeCloud", text: "Free Cloud", ink: MacTheme.freeInk, fill: MacTheme.freeSoft, symbol: "cloud.fill" },
            { tag: "local", text: "Local", ink: MacTheme.localInk, fill: MacTheme.localSoft, symbol: "laptopcomputer" },
        ]
    }

    function test_badgeKinds(data) {
        const badge = createTemporaryObject(badgeComponent, testCase, { kind: data.tag })
        compare(badge.objectName, "badge." + data.tag)
        const label = findChild(badge, "text")
        compare(label.text, data.text)
        compare(String(label.color), String(data.ink))
        compare(String(badge.color), String(data.fill))
        compare(badge.symbol, data.symbol)
        compare(badge.Accessible.name, "Cost source: " + data.text)
        compare(badge.height, 20)
        compare(badge.radius, 10)
    }

    function test_failoverChipRunsItsActionOncePerClick() {
        let runs = 0
        const chip = createTemporaryObject(failoverComponent, testCase, { text: "Failover used", trigger: () => runs++ })
        compare(chip.objectName, "chat.failover.chip")
        compare(chip.Accessible.name, "Failover used")
        mouseClick(chip)
        compare(runs, 1)
        mouseClick(chip)
        compare(runs, 2)
    }

    function test_failoverChipWithoutActionIgnoresClicks() {
        const chip = createTemporaryObject(failoverComponent, testCase, { text: "Failover used" })
        compare(chip.objectName, "chat.failover.chip")
        compare(chip.Accessible.name, "Failover used")
        compare(findChild(chip, "text").text, "Failover used")
        const clicks = signalSpy.createObject(testCase, { target: chip, signalName: "clicked" })
        mouseClick(chip)
        compare(clicks.count, 0)
    }

    function test_linkedChipUnlinksOnlyFromTheCross() {
        let unlinks = 0
        const chip = createTemporaryObject(linkedComponent, testCase, { title: "Research", unlink: () => unlinks++ })
        compare(findChild(chip, "text").text, "Linked: Research")
        const cross = findChild(chip, "chat.linked.unlink")
        verify(cross.visible)
        compare(cross.Accessible.name, "Unlink session")
        mouseClick(chip, 6, chip.height / 2)
        mouseClick(findChild(chip, "text"))
        compare(unlinks, 0)
        mouseClick(cross)
        compare(unlinks, 1)
    }

    function test_linkedChipWithoutUnlinkHasNoCross() {
        const chip = createTemporaryObject(linkedComponent, testCase, { title: "Research" })
        verify(!findChild(chip, "chat.linked.unlink").visible)
        compare(findChild(chip, "text").text, "Linked: Research")
    }

    function test_longTextsStayOnOneLine_data() {
        const longText = "A very long text that cannot possibly fit into the narrow space the chip is given here"
        return [
            { tag: "failover", component: failoverComponent, properties: { text: longText, trigger: () => {} }, width: 90, height: 22 },
            { tag: "linked", component: linkedComponent, properties: { title: longText, unlink: () => {} }, width: 90, height: 22 },
            { tag: "badge", component: badgeComponent, properties: { kind: "plan" }, width: 50, height: 20 },
        ]
    }

    function test_longTextsStayOnOneLine(data) {
        const chip = createTemporaryObject(data.component, testCase, data.properties)
        chip.width = data.width
        waitForItemPolished(chip)
        const label = findChild(chip, "text")
        compare(chip.height, data.height)
        compare(label.lineCount, 1)
        verify(label.truncated)
        verify(label.x + label.width <= chip.width)
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}

import QtQuick
import QtTest
import Corvane.Design

TestCase {
    id: testCase
    name: "Components"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: togglePill
        MacTogglePill { title: "Private Only" }
    }
    Component {
        id: segmented
        MacSegmented {
            label: "Mode"
            selection: 2
            options: [{ value: 1, title: "One" }, { value: 2, title: "Two", count: 0 }, { value: "2", title: "Text" }]
        }
    }
    Component {
        id: button
        MacButton { text: "Label" }
    }

    function test_togglePillFlipsOncePerActivation() {
        const pill = createTemporaryObject(togglePill, testCase)
        const writes = signalSpy.createObject(testCase, { target: pill, signalName: "isOnChanged" })
        pill.forceActiveFocus()
        keyClick(Qt.Key_Space)
        compare(pill.isOn, true)
        compare(pill.stateText, "On")
        keyClick(Qt.Key_Space)
        compare(pill.isOn, false)
        compare(pill.stateText, "Off")
        compare(writes.count, 2)
    }

    function test_segmentedComparesValuesByValueAndType() {
        const control = createTemporaryObject(segmented, testCase)
        waitForItemPolished(control)
        const row = control.children[0]
        const selected = []
        for (let i = 0; i < row.children.length; ++i) {
            const child = row.children[i]
            if (child.isSelected === true) selected.push(child.modelData.title)
        }
        compare(selected, ["Two"])
    }

    function test_buttonSizes_data() {
        return [
            { tag: "small", size: "small", height: 28, padding: 10 },
            { tag: "compact", size: "compact", height: 32, padding: 16 },
            { tag: "regular", size: "regular", height: 36, padding: 14 },
            { tag: "large", size: "large", height: 44, padding: 18 },
            { tag: "unknown size reads as regular", size: "huge", height: 36, padding: 14 },
        ]
    }

    function test_buttonSizes(data) {
        const control = createTemporaryObject(button, testCase, { size: data.size })
        compare(control.height, data.height)
        compare(control.leftPadding, data.padding)
        compare(control.rightPadding, data.padding)
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}

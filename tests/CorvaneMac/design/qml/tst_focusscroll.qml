import QtQuick
import QtQuick.Controls
import QtTest
import Corvane.Design

// What takes the keyboard focus comes into view; a click or an item too tall to show whole does
// not move the page.
TestCase {
    id: testCase
    name: "FocusScroll"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component {
        id: page

        Flickable {
            width: 200
            height: 100
            clip: true
            contentHeight: column.height

            Column {
                id: column

                Repeater {
                    model: 6

                    Button {
                        required property int index
                        objectName: "button" + index
                        width: 200
                        height: 40
                        text: "Button " + index
                        focusPolicy: Qt.StrongFocus
                    }
                }
                Rectangle {
                    objectName: "tall"
                    width: 200
                    height: 300
                    activeFocusOnTab: true
                }
            }
        }
    }

    function test_tabShowsTheItemWithAMarginWhileClicksAndTallItemsStay() {
        const flick = createTemporaryObject(page, testCase)
        waitForItemPolished(flick)
        const button = i => findChild(flick, "button" + i)

        // Tab down to the fourth button (y 120–160 in a view 100 high): shown with 8 to spare.
        button(2).forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 28)
        keyClick(Qt.Key_Tab)
        verify(button(3).activeFocus)
        compare(flick.contentY, 68)
        // Back up with Shift+Tab.
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        verify(button(1).activeFocus)
        compare(flick.contentY, 32)

        // A click on a half-shown button focuses it where it is.
        flick.contentY = 0
        mouseClick(button(2), 10, 10)
        verify(button(2).activeFocus)
        compare(flick.contentY, 0)

        // An item taller than the view: its top comes in from above; once part of it shows, it
        // stays.
        const tall = findChild(flick, "tall")
        tall.forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 240)
        button(5).forceActiveFocus(Qt.TabFocusReason)
        flick.contentY = 300
        tall.forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 300)
    }
}

// A test whose only fault is a binding that feeds itself: the runner must fail it. Run by a
// window test as a second process, never as part of a suite.
import QtQuick
import QtTest

TestCase {
    name: "BindingLoop"

    Component {
        id: looping

        Item {
            id: item
            property real first: item.second + 1
            property real second: item.first + 1
        }
    }

    function test_aBindingLoopFails() {
        verify(createTemporaryObject(looping, null))
    }
}

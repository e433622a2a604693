// Free providers to add: the list of choices in a scroll area that also scrolls with the arrow
// and page keys, the daily total, and "Explore more ›".
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

ColumnLayout {
    id: page

    required property SetupState setup
    required property SetupPalette colours
    /// The control with focus, brought into view when it is one of the rows'.
    readonly property Item focusedItem: page.Window.activeFocusItem

    /// Scrolls the list by `delta` points, within its ends.
    function scrollBy(delta: real) {
        const most = Math.max(0, list.contentHeight - list.height)
        list.contentY = Math.max(0, Math.min(most, list.contentY + delta))
    }

    /// Scrolls the list so that `item` (inside it) is in view.
    function reveal(item) {
        let inList = false
        for (let walk = item; walk && !inList; walk = walk.parent)
            inList = walk === list.contentItem
        if (!inList)
            return
        const top = item.mapToItem(list.contentItem, 0, 0).y
        if (top < list.contentY)
            list.contentY = top
        else if (top + item.height > list.contentY + list.height)
            list.contentY = top + item.height - list.height
    }

    objectName: "setup.page.addFree"
    spacing: 10
    onFocusedItemChanged: page.reveal(page.focusedItem)
    // The card keeps its pages while it is open: the list starts at its top each time it shows.
    onParentChanged: if (parent) list.contentY = 0

    SetupTitle {
        colours: page.colours
        text: "Add more free messages"
    }
    SetupParagraph {
        colours: page.colours
        size: 13.5
        spacing: 2
        maxWidth: 440
        text: "AI companies give free daily messages to anyone with an account. Add yours and Corvane combines them into one chat. Chats on your own accounts are private."
    }
    ScrollView {
        id: scroller
        objectName: "setup.choices"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(280, choiceColumn.implicitHeight)
        clip: true
        activeFocusOnTab: true
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        Accessible.role: Accessible.List
        Accessible.name: "Free providers"
        // The list itself has focus, not one of its rows.
        background: MacFocusMark {
            shown: scroller.visualFocus && scroller.Window.activeFocusItem === scroller
            cornerRadius: 14
            outset: 0
            lightScheme: true
        }

        Keys.onUpPressed: page.scrollBy(-40)
        Keys.onDownPressed: page.scrollBy(40)
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_PageUp) page.scrollBy(-list.height)
            else if (event.key === Qt.Key_PageDown) page.scrollBy(list.height)
            else if (event.key === Qt.Key_Home) page.scrollBy(-list.contentHeight)
            else if (event.key === Qt.Key_End) page.scrollBy(list.contentHeight)
            else return
            event.accepted = true
        }

        Flickable {
            id: list
            objectName: "setup.choices.list"
            contentWidth: width
            contentHeight: choiceColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: choiceColumn
                width: list.width
                spacing: 8
                Repeater {
                    model: page.setup.choiceRows
                    SetupChoiceRow {
                        setup: page.setup
                        colours: page.colours
                    }
                }
            }
        }
    }
    Text {
        Layout.fillWidth: true
        text: "Works with any OpenAI-compatible endpoint."
        font: CVFont.sans(11.5, Font.Normal)
        color: page.colours.mutedColor
    }
    SetupExploreMore {
        colours: page.colours
        setup: page.setup
    }
    RowLayout {
        spacing: 4
        Text {
            text: "Your free messages per day:"
            font: CVFont.sans(13, Font.Normal)
            color: page.colours.mutedColor
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "setup.freeLimit"
            text: page.setup.freeLimitText
            textFormat: Text.PlainText
            font: CVFont.mono(14, Font.DemiBold)
            color: page.colours.signalInkColor
            Layout.alignment: Qt.AlignVCenter
        }
    }
    Item {
        Layout.fillHeight: true
    }
}

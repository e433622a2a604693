// A drop-down box in the theme's colours: the chosen entry's text, plain, in an outlined box with
// a chevron, and a list of the entries below it when open, the highlighted one on the soft accent
// fill and the chosen one ticked. Ringed while it has focus from the keyboard. Space or a click
// opens the list, whose highlighted entry is always shown whole; the arrow keys change the choice
// while it is closed. Entries are read through `textRole` like any combo box's; no entry is ever
// shown as rich text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.ComboBox {
    id: control

    implicitWidth: 200
    implicitHeight: 32
    leftPadding: 10
    rightPadding: 30
    font: CVFont.sans(13, Font.Normal)

    Accessible.role: Accessible.ComboBox

    // While the list is open the list keys move the highlight: Up and Down by one, Page Up and
    // Page Down by the entries the list shows whole, Home and End to either end.
    Keys.onPressed: event => {
        if (!control.popup.visible)
            return
        const row = MacListKeys.rowAfter(event.key, control.highlightedIndex, control.count,
                                         MacListKeys.pageRows(control.popup.contentItem.height, control.entryHeight))
        if (row < 0)
            return
        // The highlight has no setter: it is stepped there.
        for (let i = control.highlightedIndex; i < row; ++i)
            control.incrementCurrentIndex()
        for (let i = control.highlightedIndex; i > row; --i)
            control.decrementCurrentIndex()
        event.accepted = true
    }
    // The highlighted entry shows whole, whatever moved it; an entry the pointer highlights is
    // under the pointer already and the list stays where the pointer left it.
    onHighlightedIndexChanged: {
        if (!control.popup.visible || control.highlightedIndex < 0)
            return
        const entries = control.popup.contentItem as ListView
        const entry = entries.itemAtIndex(control.highlightedIndex) as T.ItemDelegate
        if (!entry || !entry.hovered)
            entries.positionViewAtIndex(control.highlightedIndex, ListView.Contain)
    }

    /// Every entry's height.
    readonly property real entryHeight: 28

    contentItem: Text {
        objectName: "comboBox.text"
        text: control.currentIndex >= 0 ? control.displayText : ""
        textFormat: Text.PlainText
        font: control.font
        color: MacTheme.ink
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    indicator: SymbolIcon {
        x: control.width - width - 9
        y: (control.height - height) / 2
        name: "chevron.down"
        size: 13
        color: MacTheme.inkMuted
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 32
        radius: 8
        color: control.pressed ? MacTheme.raised : MacTheme.canvas
        border.width: 1
        border.color: MacTheme.ruleStrong
        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: 8
        }
    }

    delegate: T.ItemDelegate {
        id: entry

        required property int index

        width: ListView.view ? ListView.view.width : control.width
        implicitHeight: control.entryHeight
        leftPadding: 26
        rightPadding: 10
        highlighted: control.highlightedIndex === index
        text: control.textAt(index)
        font: control.font

        Accessible.name: entry.text

        contentItem: Text {
            objectName: "comboBox.entry"
            text: entry.text
            textFormat: Text.PlainText
            font: entry.font
            color: MacTheme.ink
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        background: Rectangle {
            radius: 5
            color: entry.highlighted ? MacTheme.accentSoft : "transparent"
            SymbolIcon {
                x: 7
                anchors.verticalCenter: parent.verticalCenter
                visible: control.currentIndex === entry.index
                name: "checkmark"
                size: 12
                color: MacTheme.ink
            }
        }
    }

    popup: T.Popup {
        y: control.height + 2
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        padding: 4

        contentItem: MacListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Rectangle {
            radius: 8
            color: MacTheme.panel
            border.width: 1
            border.color: MacTheme.ruleStrong
        }
    }
}

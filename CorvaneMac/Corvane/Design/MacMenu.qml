// A drop-down or context menu in the theme's colours: a panel with a strong outline holding its
// items, as wide as its widest item (text and shortcut) so none is cut. Actions added to it are
// shown as MacMenuItem.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.Menu {
    id: control

    /// The widest the menu grows: an item whose text comes from outside (a saved chat's title)
    /// may be longer than any menu should be, and is elided.
    property real maximumWidth: 440
    /// The widest implicit width among the items.
    readonly property real widestItem: {
        let widest = 0
        for (let i = 0; i < control.count; ++i) {
            const item = control.itemAt(i)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        return widest
    }

    implicitWidth: Math.min(control.maximumWidth, Math.max(160, control.widestItem + leftPadding + rightPadding))
    implicitHeight: contentHeight + topPadding + bottomPadding
    padding: 4
    margins: 0
    overlap: 1
    font: CVFont.sans(13, Font.Normal)

    delegate: MacMenuItem {}

    contentItem: MacListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
    }

    background: Rectangle {
        implicitWidth: 160
        implicitHeight: 34
        radius: 8
        color: MacTheme.panel
        border.width: 1
        border.color: MacTheme.ruleStrong
    }
}

// The page column of a full-window screen's scrolling content: at most `maxWidth` wide, centred
// in the available width, with 28 points of margin on every edge. Place it as the content of a
// Flickable or ScrollView whose content width is the view's width; its implicit height is the
// column's height plus the margins.
import QtQuick

Item {
    id: page

    property real maxWidth: 820
    property real spacing: 20
    readonly property real margin: 28
    readonly property real columnWidth: Math.max(0, Math.min(page.maxWidth, page.width - 2 * page.margin))
    default property alias content: column.data

    implicitWidth: page.maxWidth + 2 * page.margin
    implicitHeight: column.implicitHeight + 2 * page.margin

    Column {
        id: column
        x: Math.round((page.width - width) / 2)
        y: page.margin
        width: page.columnWidth
        spacing: page.spacing
    }
}

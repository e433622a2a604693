// A window-modal sheet: centred over the window with a dimmed backdrop, closed by Escape or by
// its content; `dismissed` reports every close, after which the focus goes back to the item that
// had it before the sheet opened (or to the screen's main field when that item is gone). Its user gives it a Loader as content that is active only while the
// sheet is shown.
import QtQuick
import QtQuick.Controls
import Corvane.Design

Popup {
    id: sheet

    signal dismissed()

    /// The item that had focus when the sheet opened.
    property Item opener: null

    anchors.centerIn: Overlay.overlay
    modal: true
    focus: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        color: MacTheme.panel
        radius: 12
        border.width: 1
        border.color: MacTheme.rule
    }
    onAboutToShow: sheet.opener = sheet.MacModalScope.opener()
    onClosed: {
        sheet.dismissed()
        MacModalScope.returnFocus(sheet.opener)
        sheet.opener = null
    }
}

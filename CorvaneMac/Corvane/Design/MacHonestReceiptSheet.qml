// One receipt in a sheet of its own: a title, a close button and the receipt card, scrolling
// when it is taller than the sheet. The close button and Escape run `close`; the presenter
// dismisses the sheet.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design

Rectangle {
    id: sheet

    /// The receipt shown (a receipt display record).
    property var receipt: null
    /// Run by the close button and by Escape.
    property var close: null

    function run(action) {
        if (typeof action === "function")
            action()
    }

    objectName: "receipt.sheet"
    width: 380
    height: 580
    implicitWidth: 380
    implicitHeight: 580
    color: MacTheme.panel
    focus: true

    Accessible.role: Accessible.Dialog
    Accessible.name: "Live Honest Receipt"

    Component.onCompleted: forceActiveFocus()
    onVisibleChanged: if (visible) forceActiveFocus()
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Escape)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            sheet.run(sheet.close)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            MacSectionLabel {
                Layout.fillWidth: true
                text: "Live Honest Receipt"
            }
            T.AbstractButton {
                id: closeButton
                objectName: "receipt.sheet.close"
                implicitWidth: 32
                implicitHeight: 32
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Close receipt"
                ToolTip.visible: hovered
                ToolTip.text: "Close (Esc)"
                onClicked: sheet.run(sheet.close)
                background: Rectangle {
                    radius: 16
                    color: MacTheme.raised

                    MacFocusMark {
                        shown: closeButton.visualFocus
                        cornerRadius: parent.radius
                    }
                }
                contentItem: SymbolIcon {
                    name: "xmark"
                    size: 12
                    color: MacTheme.inkMuted
                }
            }
        }

        Flickable {
            id: scroller
            objectName: "receipt.sheet.scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: card.height + 8
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollIndicator.vertical: ScrollIndicator {}

            MacHonestReceiptCard {
                id: card
                width: scroller.width
                height: implicitHeight
                receipt: sheet.receipt
                surfaceBehind: MacTheme.panel
            }
        }
    }
}

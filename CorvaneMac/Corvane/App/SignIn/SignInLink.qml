// A text link of the sign-in sheet to one of the maker's pages; disabled when this build sets no
// address for it. Its tool tip is the address.
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

T.AbstractButton {
    id: link

    required property string page
    required property SignInSheetState sheetState
    readonly property string address: link.sheetState.pageAddress(link.page)

    enabled: link.address !== ""
    focusPolicy: Qt.StrongFocus
    padding: 0
    implicitWidth: contentItem.implicitWidth
    implicitHeight: contentItem.implicitHeight
    opacity: enabled ? 1 : 0.48
    Accessible.role: Accessible.Link
    Accessible.name: link.text
    Accessible.description: link.address

    ToolTip {
        objectName: "link.tip"
        visible: link.address !== "" && (link.hovered || link.visualFocus)
        delay: 600
        text: link.address
        contentItem: Text {
            text: link.address
            textFormat: Text.PlainText
            font: CVFont.mono(11, Font.Normal)
            color: MacTheme.ink
        }
        background: Rectangle {
            color: MacTheme.raised
            radius: 6
            border.width: 1
            border.color: MacTheme.rule
        }
    }

    onClicked: link.sheetState.openPage(link.page)

    background: Item {
        MacFocusMark {
            shown: link.visualFocus
            cornerRadius: 4
        }
    }

    contentItem: Text {
        text: link.text
        textFormat: Text.PlainText
        font: CVFont.sans(12, Font.Medium)
        color: MacTheme.link
    }
}

pragma ComponentBehavior: Bound
// A fenced code block: the language upper-cased, a Copy button, and the code in one selectable
// text that never wraps and scrolls sideways without bars. A long reply shown in pieces may show
// a block in several: the header is on its first piece alone, the box is open where the block goes
// on, and Copy in any piece copies the whole block.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

Item {
    id: block

    objectName: "codeblock"

    /// As the parser gives it; shown upper-cased.
    property string language: ""
    property string code: ""
    /// True from a press of Copy until 1.4 seconds after it.
    property bool copied: false
    /// How long "Copied" stays after a press, in milliseconds.
    property int copiedDuration: 1400
    /// The view shows a piece of a longer block, which goes on above it (no header) or below it.
    property bool openTop: false
    property bool openBottom: false
    /// A function giving the whole code of the block cut at the piece's start (`false`) or end
    /// (`true`), which a piece's Copy copies.
    property var continuedCode: null

    // The rounded box, open at an edge where the block goes on.
    component Box: Item {
        id: box

        property bool openTop
        property bool openBottom
        property color fill: "transparent"
        property color stroke: "transparent"

        clip: openTop || openBottom

        Rectangle {
            readonly property real over: radius + 1

            y: box.openTop ? -over : 0
            width: parent.width
            height: parent.height + (box.openTop ? over : 0) + (box.openBottom ? over : 0)
            radius: 10
            color: box.fill
            border.width: box.stroke.a > 0 ? 1 : 0
            border.color: box.stroke
        }
    }

    function copy() {
        const whole = block.continuedCode
        const cut = block.openTop || block.openBottom
        MacMarkdown.copyText(cut && typeof whole === "function" ? whole(!block.openTop) : block.code)
        block.copied = true
        // Each press runs its own countdown; a later press does not extend an earlier one.
        resetTimer.createObject(block)
    }

    implicitWidth: Math.max(header.implicitWidth, body.implicitWidth)
    implicitHeight: stack.implicitHeight

    Component {
        id: resetTimer
        Timer {
            interval: block.copiedDuration
            running: true
            onTriggered: {
                block.copied = false
                destroy()
            }
        }
    }

    Box {
        anchors.fill: parent
        // Over the seam to the next piece, which a height between pixels would leave open.
        anchors.bottomMargin: block.openBottom ? -1 : 0
        openTop: block.openTop
        openBottom: block.openBottom
        fill: MacTheme.canvas
    }

    Column {
        id: stack
        width: parent.width

        Item {
            id: header
            visible: !block.openTop
            width: parent.width
            implicitWidth: languageLabel.implicitWidth + copyButton.implicitWidth + 24 + 8
            implicitHeight: Math.max(languageLabel.implicitHeight, copyButton.implicitHeight) + 10

            Text {
                id: languageLabel
                objectName: "codeblock.language"
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, copyButton.x - 8 - x)
                text: block.language.toUpperCase()
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: CVFont.tracked(CVFont.mono(10.5, Font.Normal), 0.5)
                color: MacTheme.inkMuted
            }

            T.AbstractButton {
                id: copyButton
                objectName: "codeblock.copy"
                x: parent.width - 12 - width
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                text: block.copied ? "Copied" : "Copy"
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: text
                onClicked: block.copy()
                contentItem: Text {
                    text: copyButton.text
                    textFormat: Text.PlainText
                    font: CVFont.mono(10.5, Font.Normal)
                    color: MacTheme.inkMuted
                    opacity: copyButton.pressed ? 0.6 : 1
                }
                background: Item {
                    MacFocusMark {
                        shown: copyButton.visualFocus
                        cornerRadius: 4
                    }
                }
            }
        }

        Rectangle {
            visible: !block.openTop
            width: parent.width
            height: 1
            color: MacTheme.rule
        }

        Flickable {
            id: scroller
            objectName: "codeblock.scroll"
            width: parent.width
            height: body.implicitHeight
            contentWidth: body.implicitWidth
            contentHeight: body.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            TextEdit {
                id: body
                objectName: "codeblock.code"
                leftPadding: 12
                rightPadding: 12
                topPadding: block.openTop ? 0 : 10
                bottomPadding: block.openBottom ? 0 : 10
                text: block.code
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
                font: CVFont.mono(11.5, Font.Normal)
                color: MacTheme.ink
                selectionColor: MacTheme.accentSoft
                selectedTextColor: color
                Accessible.role: Accessible.StaticText
                Accessible.name: block.code
                onTextChanged: MacMarkdown.setLineSpacing(body.textDocument, 3)
                Component.onCompleted: MacMarkdown.setLineSpacing(body.textDocument, 3)
            }
        }
    }

    Box {
        anchors.fill: parent
        // Over the seam to the next piece, which a height between pixels would leave open.
        anchors.bottomMargin: block.openBottom ? -1 : 0
        openTop: block.openTop
        openBottom: block.openBottom
        stroke: MacTheme.rule
    }
}

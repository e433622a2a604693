pragma ComponentBehavior: Bound
// A fenced code block: the language upper-cased, a Copy button, and the code in one selectable
// text that never wraps and scrolls sideways without bars.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

Item {
    id: block

    /// As the parser gives it; shown upper-cased.
    property string language: ""
    property string code: ""
    /// True from a press of Copy until 1.4 seconds after it.
    property bool copied: false
    /// How long "Copied" stays after a press, in milliseconds.
    property int copiedDuration: 1400

    function copy() {
        MacMarkdown.copyText(block.code)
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

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: MacTheme.canvas
    }

    Column {
        id: stack
        width: parent.width

        Item {
            id: header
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
            }
        }

        Rectangle {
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
                topPadding: 10
                bottomPadding: 10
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

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: MacTheme.rule
    }
}

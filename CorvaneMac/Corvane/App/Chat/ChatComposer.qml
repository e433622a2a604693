// The card under the transcript where a prompt is typed and sent: the editor, then a footer with
// the model chip (which carries the model picker), the route line and the Send or Stop button.
// The draft and the Return rules live in the screen's state; the route texts are the workspace's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Item {
    id: composer

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property ChatScreenState screen

    /// The transcript's keys: Page Up and Page Down, Ctrl+Home and Ctrl+End typed here scroll it.
    property TranscriptKeys transcriptKeys: null

    /// The editor, for the screen to focus.
    readonly property alias editor: editor

    implicitHeight: card.height + 18

    Rectangle {
        id: card
        objectName: "chat.composer.card"
        width: Math.max(0, Math.min(740, composer.width - 56))
        x: Math.round((composer.width - width) / 2)
        height: stack.implicitHeight + 22
        radius: 18
        color: MacTheme.panel
        border.width: 1
        border.color: composer.screen.composerFocused ? MacTheme.ruleStrong : MacTheme.rule

        ColumnLayout {
            id: stack
            x: 14
            y: 12
            width: card.width - 26
            spacing: 6

            Flickable {
                id: editorScroll
                objectName: "chat.composer.scroll"
                Layout.fillWidth: true
                // One to six lines, then the text scrolls.
                Layout.preferredHeight: editor.lineCount <= 6 ? editor.implicitHeight
                                        : editor.topPadding + editor.bottomPadding
                                          + 6 * (editor.implicitHeight - editor.topPadding - editor.bottomPadding) / editor.lineCount
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                TextArea.flickable: TextArea {
                    id: editor
                    objectName: "chat.composer"
                    MacModalScope.mainField: true
                    text: composer.screen.draft
                    placeholderText: "Ask anything"
                    placeholderTextColor: MacTheme.inkDim
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: CVFont.sans(13.5, Font.Normal)
                    color: MacTheme.ink
                    selectionColor: MacTheme.accentSoft
                    selectedTextColor: MacTheme.ink
                    padding: 0
                    background: null
                    Accessible.name: "Prompt"

                    // The draft is read once per edit and shared with the screen's state; the
                    // binding above hands it back unchanged, which the editor compares and drops.
                    onTextChanged: composer.screen.draft = text
                    onActiveFocusChanged: composer.screen.composerFocused = activeFocus
                    Component.onCompleted: MacMarkdown.drawVisibleBlocksOnly(editor)

                    // Ctrl+V inserts the clipboard's plain text in one edit; a long draft is laid
                    // out without shaping.
                    MacEditorPaste {
                        editor: editor
                    }

                    // Tab and Shift+Tab leave the composer for the next or previous control.
                    MacEditorTab {
                        editor: editor
                    }

                    // The transcript's scroll keys go to it before the text area moves the caret.
                    // Return is the composer's own: it sends or breaks the line by the rules of
                    // the screen's state, and never reaches the text area. A line break is made
                    // in the editor, as typing would: setting the whole draft anew would lay
                    // out every line of a long one again.
                    Keys.onPressed: event => {
                        if (composer.transcriptKeys?.press(event.key, event.modifiers)) {
                            event.accepted = true
                            return
                        }
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                            return
                        event.accepted = true
                        if (!composer.screen.pressReturn(event.modifiers))
                            return
                        const from = Math.min(editor.selectionStart, editor.selectionEnd)
                        editor.remove(from, Math.max(editor.selectionStart, editor.selectionEnd))
                        editor.insert(from, "\n")
                        editor.cursorPosition = from + 1
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                // The chip takes what Send leaves first, down to its least width, and the route line
                // the rest: a short model name is never cut for the line, a long one is.
                ChatModelChip {
                    id: modelChip
                    Layout.fillWidth: true
                    Layout.minimumWidth: modelChip.leastWidth
                    Layout.maximumWidth: modelChip.implicitWidth
                    nav: composer.nav
                    workspace: composer.workspace
                    screen: composer.screen
                }

                Text {
                    objectName: "chat.footer"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                    Layout.preferredWidth: 0
                    text: composer.workspace.composerFooter
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: CVFont.sans(11.5, Font.Normal)
                    color: MacTheme.inkMuted
                }

                T.AbstractButton {
                    id: sendButton
                    objectName: "chat.send"
                    visible: !composer.workspace.isSending
                    enabled: composer.screen.canSend
                    implicitWidth: 32
                    implicitHeight: 32
                    focusPolicy: Qt.NoFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: "Send"
                    onClicked: composer.screen.send()

                    background: Rectangle {
                        objectName: "chat.send.face"
                        radius: 9
                        color: MacTheme.accent
                        opacity: composer.screen.canSend ? 1 : 0.45
                    }
                    contentItem: Item {
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: "arrow.up"
                            size: 14
                            color: MacTheme.accentInk
                        }
                    }
                }

                T.AbstractButton {
                    id: stopButton
                    objectName: "chat.composer.stop"
                    visible: composer.workspace.isSending
                    implicitWidth: 32
                    implicitHeight: 32
                    focusPolicy: Qt.NoFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: "Stop reply"
                    onClicked: composer.screen.stop()

                    background: Rectangle {
                        radius: 9
                        color: MacTheme.dangerSoft
                    }
                    contentItem: Item {
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: "stop.fill"
                            size: 12
                            color: MacTheme.danger
                        }
                    }
                }
            }
        }
    }
}

// The input under an agent conversation: the message field (one to six lines, then it scrolls)
// with the Send button, then the "Ask for approval first" box and, while any run is active,
// "Working". Return sends, Shift+Return breaks the line at the caret, Ctrl+Return is the Send
// button's shortcut. The text and the box live in the screen's composer state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Item {
    id: composer

    required property AppModel model
    required property AgentComposerState composerState
    /// The conversation a send goes to: the one shown at that moment.
    required property string conversationId
    /// The transcript's scroll keys, which the message field hands its keys to first.
    property TranscriptKeys transcriptKeys: null

    implicitHeight: stack.implicitHeight + 6 + 14

    function sendIfAllowed() {
        if (composer.composerState.canSend)
            composer.composerState.send(composer.conversationId)
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: composer.visible
        onActivated: composer.sendIfAllowed()
    }

    ColumnLayout {
        id: stack
        x: 20
        y: 6
        width: composer.width - 40
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                Layout.preferredHeight: fieldScroll.height + 2
                radius: 6
                color: MacTheme.panel
                border.width: 1
                border.color: field.activeFocus ? MacTheme.link : MacTheme.ruleStrong
                opacity: field.enabled ? 1 : 0.6

                Flickable {
                    id: fieldScroll
                    objectName: "agents.composer.scroll"
                    x: 1
                    y: 1
                    width: parent.width - 2
                    // One to six lines, then the text scrolls.
                    height: field.lineCount <= 6 ? field.implicitHeight
                            : field.topPadding + field.bottomPadding
                              + 6 * (field.implicitHeight - field.topPadding - field.bottomPadding) / field.lineCount
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    ScrollBar.vertical: ScrollBar {}

                    TextArea.flickable: TextArea {
                        id: field
                        objectName: "agents.composer.field"
                        MacModalScope.mainField: true
                        text: composer.composerState.text
                        enabled: !composer.composerState.busy
                        placeholderText: "Message"
                        placeholderTextColor: MacTheme.inkDim
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font: CVFont.sans(13, Font.Normal)
                        color: MacTheme.ink
                        selectionColor: MacTheme.accentSoft
                        selectedTextColor: MacTheme.ink
                        leftPadding: 7
                        rightPadding: 7
                        topPadding: 5
                        bottomPadding: 5
                        background: null
                        Accessible.name: "Message"

                        onTextChanged: composer.composerState.text = text
                        Component.onCompleted: MacMarkdown.drawVisibleBlocksOnly(field)

                        // Ctrl+V inserts the clipboard's plain text in one edit; a long message
                        // is laid out without shaping.
                        MacEditorPaste {
                            editor: field
                        }

                        // Tab and Shift+Tab leave the field for the next or previous control.
                        MacEditorTab {
                            editor: field
                        }

                        // The transcript's scroll keys go to it before the field moves the caret.
                        Keys.onPressed: event => {
                            if (composer.transcriptKeys?.press(event.key, event.modifiers)) {
                                event.accepted = true
                                return
                            }
                            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                                return
                            event.accepted = true
                            if (event.modifiers & Qt.ShiftModifier) {
                                field.remove(field.selectionStart, field.selectionEnd)
                                field.insert(field.cursorPosition, "\n")
                            } else if (event.modifiers & Qt.ControlModifier) {
                                composer.sendIfAllowed()
                            } else {
                                composer.composerState.send(composer.conversationId)
                            }
                        }
                    }
                }
            }

            T.AbstractButton {
                id: sendButton
                objectName: "agents.composer.send"
                Layout.alignment: Qt.AlignBottom
                enabled: composer.composerState.canSend
                implicitWidth: 24
                implicitHeight: 24
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Send"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Send (Ctrl+Return)"
                onClicked: composer.sendIfAllowed()

                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "arrow.up.circle.fill"
                        size: 17
                        color: MacTheme.link
                        opacity: sendButton.enabled ? 1 : 0.35
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            MacCheckBox {
                id: approvalBox
                objectName: "agents.composer.requireApproval"
                text: "Ask for approval first"
                font: CVFont.sans(12, Font.Normal)
                checked: composer.composerState.requireApproval
                padding: 0
                onToggled: composer.composerState.requireApproval = checked
            }
            Item {
                Layout.fillWidth: true
            }
            Row {
                objectName: "agents.composer.working"
                visible: composer.composerState.busy
                spacing: 6

                BusyIndicator {
                    width: 14
                    height: 14
                    running: parent.visible
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Working"
                    textFormat: Text.PlainText
                    font: CVFont.sans(12, Font.Normal)
                    color: MacTheme.inkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}

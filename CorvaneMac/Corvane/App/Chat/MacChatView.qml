// The router chat screen: the control bar, the transcript and the composer in the main column,
// and, once the conversation has a turn, the live receipt column beside it. The screen's own
// state (draft, focus, selected receipt, Return rules) is a ChatScreenState made with the screen
// and dropped with it; everything shown is the workspace's. The free-pool consent sheet is up
// exactly while the workspace asks for it.
// The receipt column is made by a Loader, which in Qt 6.4 cannot make bound components, so it
// reaches the file's ids through its context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Item {
    id: view

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// The screen's own state, for the tests and the window's commands.
    readonly property ChatScreenState screen: chatState

    ChatScreenState {
        id: chatState
        workspace: view.workspace
        nav: view.nav
        onComposerFocusedChanged: {
            if (composerFocused && !composer.editor.activeFocus)
                composer.editor.forceActiveFocus()
        }
    }

    // The composer has the first focus; then a picker that the workspace already asks for opens
    // above the finished screen and takes the keys from it.
    Component.onCompleted: {
        chatState.composerFocused = true
        composer.editor.forceActiveFocus()
        chatState.appear()
    }

    // Keys that whatever has the focus on the screen leaves: Page Up and Page Down, Ctrl+Home and
    // Ctrl+End scroll the transcript.
    Keys.onPressed: event => {
        if (transcript.keys.press(event.key, event.modifiers))
            event.accepted = true
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: mainColumn
            objectName: "chat.main"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: MacTheme.canvas

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ChatControlBar {
                    Layout.fillWidth: true
                    nav: view.nav
                    workspace: view.workspace
                    screen: chatState
                }

                ChatTranscript {
                    id: transcript
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    nav: view.nav
                    workspace: view.workspace
                    screen: chatState
                }

                // What the workspace has to say about this session (a store that could not be
                // kept, a keyring that is unavailable).
                Text {
                    objectName: "chat.notice"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: text !== ""
                    text: view.workspace.notice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: CVFont.sans(11.5, Font.Normal)
                    color: MacTheme.inkMuted
                }

                ChatComposer {
                    id: composer
                    Layout.fillWidth: true
                    nav: view.nav
                    workspace: view.workspace
                    screen: chatState
                    transcriptKeys: transcript.keys
                }
            }
        }

        Loader {
            id: receiptColumn
            Layout.fillHeight: true
            Layout.preferredWidth: 320
            active: chatState.hasTurns
            visible: active
            sourceComponent: MacReceiptColumn {
                receipt: chatState.selectedReceipt
                promptCaption: chatState.selectedPromptCaption
                emptyText: "Send a message and its honest receipt prints here."
            }
        }
    }

    T.Popup {
        id: consent
        objectName: "chat.consent"
        // A template popup has no size of its own: it takes its content's.
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: 0
        visible: view.workspace.consentPromptPresented
        // The sheet handles Escape itself; any other way out declines as Cancel does.
        closePolicy: T.Popup.CloseOnEscape
        /// The item that had focus when the sheet opened; it has the focus back when it closes.
        property Item opener: null
        onAboutToShow: consent.opener = view.Window.activeFocusItem
        onClosed: {
            if (view.workspace.consentPromptPresented)
                chatState.declineConsent()
            MacModalScope.returnFocus(consent.opener)
            consent.opener = null
        }

        T.Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.35)
        }
        background: Rectangle {
            radius: 14
            color: MacTheme.panel
            border.width: 1
            border.color: MacTheme.ruleStrong
        }
        contentItem: MacConsentSheet {
            // The popup's rounded panel shows through; the sheet's own square fill would hide it.
            color: "transparent"
            planName: chatState.consentPlanName
            allow: () => chatState.allowConsent()
            usePlan: () => chatState.useConsentPlan()
            cancel: () => chatState.declineConsent()
        }
    }
}

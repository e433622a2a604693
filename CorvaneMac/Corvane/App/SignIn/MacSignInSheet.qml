pragma ComponentBehavior: Bound
// The sign-in sheet: one 400-wide card, centred in a scroll view, offering Google sign-in in the
// browser, the gate's notice and error lines, "Not now" and the maker's four pages. Every value
// shown is the account gate's, read through the sheet's state; the sheet calls only the gate's
// sign-in and dismissal. The browser stands in for a sign-in window: a closed tab is not seen, so
// the Google button stays busy until the callback arrives or "Not now" ends the wait.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

MacModalScope {
    id: sheet

    required property AccountGate gate
    required property MacAppearanceStore appearance
    property MacWebSignIn webSignIn: null

    objectName: "login.screen"
    implicitWidth: 460
    implicitHeight: Math.max(560, card.implicitHeight + 48)
    Accessible.role: Accessible.Dialog
    Accessible.name: "Sign in to Corvane"
    onCancelled: sheet.gate.dismissSignInSheet()

    SignInSheetState {
        id: signIn
        gate: sheet.gate
        web: sheet.webSignIn
    }

    Component.onCompleted: (google.enabled ? google : dismiss).forceActiveFocus(Qt.TabFocusReason)

    Rectangle {
        anchors.fill: parent
        color: MacTheme.canvas
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, card.implicitHeight + 48)
        ScrollBar.vertical: ScrollBar {}

        Item {
            width: scroll.width
            height: scroll.contentHeight

            Rectangle {
                id: card
                objectName: "login.card"
                width: 400
                implicitHeight: rows.implicitHeight + 56
                height: implicitHeight
                anchors.centerIn: parent
                color: MacTheme.panel
                radius: 14
                border.width: 1
                border.color: MacTheme.rule

                ColumnLayout {
                    id: rows
                    x: 28
                    y: 28
                    width: card.width - 56
                    spacing: 10

                    RowLayout {
                        spacing: 8
                        Layout.bottomMargin: 6
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Corvane"
                        CorvaneMacBrandMark { size: 24 }
                        Text {
                            text: "Corvane"
                            textFormat: Text.PlainText
                            font: CVFont.tracked(CVFont.sans(15, Font.DemiBold), -0.3)
                            color: MacTheme.ink
                            Accessible.ignored: true
                        }
                    }

                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                        Text {
                            objectName: "login.title"
                            text: "Sign in to Corvane"
                            textFormat: Text.PlainText
                            font: CVFont.tracked(CVFont.sans(22, Font.Medium), -0.4)
                            color: MacTheme.ink
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "One shared account across your computer, iPhone and the web."
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: CVFont.sans(13.5, Font.Normal)
                            color: MacTheme.inkMuted
                        }
                    }

                    Text {
                        objectName: "login.notice"
                        visible: signIn.loginNotice !== ""
                        Layout.fillWidth: true
                        text: signIn.loginNotice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: CVFont.sans(12.5, Font.Normal)
                        color: MacTheme.warning
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        objectName: "login.error"
                        visible: signIn.errorText !== ""
                        Layout.fillWidth: true
                        text: signIn.errorText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: CVFont.sans(12.5, Font.Normal)
                        color: MacTheme.danger
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Error: " + text
                    }

                    MacPrimaryButton {
                        id: google
                        objectName: "login.google"
                        size: "large"
                        fullWidth: true
                        text: "Continue with Google"
                        enabled: signIn.googleEnabled
                        focusPolicy: Qt.StrongFocus
                        onClicked: signIn.signInWithGoogle()

                        TextMetrics {
                            id: googleMetrics
                            font: google.labelFont
                            text: google.text
                        }

                        contentItem: Item {
                            implicitWidth: 30 + Math.ceil(googleMetrics.advanceWidth)
                            implicitHeight: 22
                            Row {
                                anchors.centerIn: parent
                                spacing: 8
                                Item {
                                    width: 22
                                    height: 22
                                    anchors.verticalCenter: parent.verticalCenter
                                    BusyIndicator {
                                        objectName: "login.google.spinner"
                                        anchors.fill: parent
                                        visible: signIn.busy
                                        running: signIn.busy
                                        Accessible.ignored: true
                                    }
                                    Rectangle {
                                        objectName: "login.google.mark"
                                        anchors.fill: parent
                                        visible: !signIn.busy
                                        radius: 11
                                        color: Qt.rgba(MacTheme.accentInk.r, MacTheme.accentInk.g, MacTheme.accentInk.b, 0.18)
                                        Accessible.ignored: true
                                        Text {
                                            anchors.centerIn: parent
                                            text: "G"
                                            textFormat: Text.PlainText
                                            font: CVFont.mono(12, Font.DemiBold)
                                            color: MacTheme.accentInk
                                        }
                                    }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: google.text
                                    textFormat: Text.PlainText
                                    font: google.labelFont
                                    color: google.labelColor
                                }
                            }
                        }
                    }

                    RowLayout {
                        spacing: 12
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        Layout.bottomMargin: 2
                        Accessible.ignored: true
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: MacTheme.rule }
                        Text {
                            text: "or"
                            textFormat: Text.PlainText
                            font: CVFont.sans(11.5, Font.Normal)
                            color: MacTheme.inkMuted
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: MacTheme.rule }
                    }

                    MacOutlineButton {
                        id: dismiss
                        objectName: "login.dismiss"
                        size: "large"
                        fullWidth: true
                        text: "Not now"
                        focusPolicy: Qt.StrongFocus
                        onClicked: sheet.gate.dismissSignInSheet()
                    }

                    Text {
                        Layout.fillWidth: true
                        text: "Your API keys stay in this computer\u2019s keyring. They are never uploaded."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.ceil(fontMetrics.lineSpacing) + 2
                        font: CVFont.sans(11.5, Font.Normal)
                        color: MacTheme.inkMuted
                        FontMetrics {
                            id: fontMetrics
                            font: CVFont.sans(11.5, Font.Normal)
                        }
                    }

                    ColumnLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Text {
                            objectName: "login.inviteNote"
                            Layout.fillWidth: true
                            text: "Sign-in is by invite while Corvane is in testing."
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: CVFont.sans(11.5, Font.Normal)
                            color: MacTheme.inkMuted
                        }
                        Row {
                            spacing: 12
                            SignInLink {
                                id: requestInvite
                                objectName: "login.requestInvite"
                                text: "New here? Request an invite"
                                page: "requestInvite"
                                sheetState: signIn
                            }
                            SignInLink {
                                id: haveInvite
                                objectName: "login.haveInvite"
                                text: "I have an invite"
                                page: "haveInvite"
                                sheetState: signIn
                            }
                        }
                        Row {
                            spacing: 14
                            SignInLink {
                                id: privacy
                                objectName: "login.privacy"
                                text: "Privacy"
                                page: "privacy"
                                sheetState: signIn
                            }
                            SignInLink {
                                id: terms
                                objectName: "login.terms"
                                text: "Terms"
                                page: "terms"
                                sheetState: signIn
                            }
                        }
                    }
                }
            }
        }
    }
}

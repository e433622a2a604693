// The Settings section: the main page (account and subscription cards, the groups "General" and
// "Privacy", the spend cap and the group "More") or the security page, as the navigation's
// settings page says. Each page is made anew when it is shown, so its view-local state starts
// fresh; every control writes straight into the models, which keep the settings.
// The pages are made from components of this file by a Loader; Qt 6.4's Loader cannot make bound
// components, so the components reach the file's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

Rectangle {
    id: view

    required property MacNavigation nav
    required property AppModel model
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    property AccountGate gate: null
    /// The browser sign-in that the account card's Google sign-in runs through.
    property MacWebSignIn webSignIn: null

    objectName: "settings.view"
    color: MacTheme.canvas

    Loader {
        objectName: "settings.page"
        anchors.fill: parent
        sourceComponent: view.nav.settingsPage === "security" ? securityPage : mainPage
    }

    Component {
        id: securityPage

        MacSecurityView {
            nav: view.nav
            model: view.model
            workspace: view.workspace
        }
    }

    Component {
        id: mainPage

        Item {
            objectName: "settings.main"

            SettingsPageState {
                id: pageState
                workspace: view.workspace
                appearance: view.appearance
                nav: view.nav
            }
            AccountCardState {
                id: accountState
                gate: view.gate
                web: view.webSignIn
            }

            ScrollView {
                id: scroller

                objectName: "settings.scroll"
                anchors.fill: parent
                contentWidth: availableWidth
                clip: true

                MacPageColumn {
                    id: pageColumn

                    objectName: "settings.column"
                    width: scroller.availableWidth
                    maxWidth: 640
                    spacing: 20

                    MacPageHeader {
                        width: pageColumn.columnWidth
                        title: "Settings"
                    }
                    SettingsAccountCard {
                        width: pageColumn.columnWidth
                        account: accountState
                    }
                    SettingsSubscriptionCard {
                        width: pageColumn.columnWidth
                        settings: pageState
                        account: accountState
                    }

                    MacSettingsGroup {
                        objectName: "settings.general"
                        width: pageColumn.columnWidth
                        title: "General"

                        MacSettingsRow {
                            objectName: "settings.row.appearance"
                            title: "Appearance"
                            detail: "Light is the default"
                            MacSegmented {
                                id: appearanceControl
                                objectName: "settings.appearance"
                                label: "Appearance"
                                options: [
                                    { value: "dark", title: "Dark", identifier: "settings.appearance.dark" },
                                    { value: "light", title: "Light", identifier: "settings.appearance.light" }
                                ]
                                onActivated: value => pageState.chooseAppearance(value)
                                // A click writes the selection itself; the Binding keeps it following the store.
                                Binding {
                                    target: appearanceControl
                                    property: "selection"
                                    value: pageState.appearanceSelection
                                }
                            }
                        }
                        MacSettingsRow {
                            objectName: "settings.row.defaultMode"
                            title: "Default answer mode"
                            detail: "Used for every new chat with Corvane Auto."
                            MacSegmented {
                                id: modeControl
                                objectName: "settings.defaultMode"
                                label: "Default answer mode"
                                options: [
                                    { value: "auto_save", title: "Auto Save" },
                                    { value: "fast", title: "Fast" },
                                    { value: "best", title: "Best" }
                                ]
                                onActivated: value => view.workspace.defaultAnswerMode = value
                                Binding {
                                    target: modeControl
                                    property: "selection"
                                    value: view.workspace.defaultAnswerMode
                                }
                            }
                        }
                        MacSettingsRow {
                            objectName: "settings.row.sendWithEnter"
                            title: "Send with Enter"
                            detail: "Shift + Enter adds a new line."
                            last: true
                            MacSwitch {
                                objectName: "settings.sendWithEnter"
                                text: "Send with Enter"
                                showLabel: false
                                checked: view.workspace.sendWithEnter
                                onToggled: view.workspace.sendWithEnter = checked
                            }
                        }
                    }

                    MacSettingsGroup {
                        objectName: "settings.privacy"
                        width: pageColumn.columnWidth
                        title: "Privacy"

                        MacSettingsRow {
                            objectName: "settings.row.privateOnly"
                            title: "Private Only by default"
                            detail: "Only your own keys or on-device models answer."
                            MacSwitch {
                                objectName: "settings.privateOnlyDefault"
                                text: "Private Only by default"
                                showLabel: false
                                checked: view.workspace.privateOnlyByDefault
                                onToggled: view.workspace.privateOnlyByDefault = checked
                            }
                        }
                        MacSettingsRow {
                            objectName: "settings.row.keepHistory"
                            title: "Keep chat history on this device"
                            detail: "Chats are never stored on Corvane servers."
                            last: true
                            MacSwitch {
                                objectName: "settings.keepHistory"
                                text: "Keep chat history on this device"
                                showLabel: false
                                checked: view.workspace.keepChatHistory
                                onToggled: view.workspace.keepChatHistory = checked
                            }
                        }
                    }

                    MacSpendCapCard {
                        objectName: "settings.cap"
                        width: pageColumn.columnWidth
                        workspace: pageState.capSource
                    }

                    MacSettingsGroup {
                        objectName: "settings.more"
                        width: pageColumn.columnWidth
                        title: "More"

                        MacSettingsRow {
                            objectName: "settings.security"
                            title: "Security"
                            detail: "Keys live in this computer\u2019s keyring. Nothing is uploaded."
                            chevron: true
                            actionable: true
                            onActivated: pageState.openSecurity()
                        }
                        MacSettingsRow {
                            objectName: "settings.setup"
                            title: "Run Setup Assistant"
                            detail: pageState.setupDetail
                            chevron: true
                            actionable: true
                            onActivated: pageState.runSetupAssistant()
                        }
                        MacSettingsRow {
                            objectName: "settings.discover"
                            title: "Discover more AI"
                            detail: "Your plans, one-click sign-in, local models and your own keys."
                            chevron: true
                            actionable: true
                            onActivated: pageState.discoverMore()
                        }
                        MacSettingsRow {
                            objectName: "settings.agents"
                            title: "Agents & Approvals"
                            chevron: true
                            actionable: true
                            onActivated: pageState.openAgents()
                        }
                        MacSettingsRow {
                            objectName: "settings.row.about"
                            title: "About Corvane"
                            last: true
                            Text {
                                objectName: "settings.about"
                                text: pageState.versionLine
                                textFormat: Text.PlainText
                                font: CVFont.mono(12.5, Font.Normal)
                                color: MacTheme.inkMuted
                            }
                        }
                    }
                }
            }
        }
    }
}

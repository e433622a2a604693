// The foot of the rail: how many free-pool requests are left today with "+ Stack", the account
// chip, and the theme selector. While the rail waits on a modal, "+ Stack" and the account chip
// (which would change the screen or open another modal) wait, faded.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

ColumnLayout {
    id: footer

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    required property RailState railState
    /// A modal shows in a window: what would change the screen or open a modal waits.
    property bool waiting: false

    spacing: 14

    ColumnLayout {
        objectName: "rail.poolMeter"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        spacing: 8

        Text {
            text: "Corvane Free"
            font: CVFont.sans(11.5, Font.DemiBold)
            color: MacTheme.ink
        }
        MacProgressBar {
            objectName: "rail.free.bar"
            Layout.fillWidth: true
            implicitHeight: 3
            fraction: footer.railState.meterFraction(footer.workspace.freeRemaining, footer.workspace.freeLimit)
            tint: MacTheme.free
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Row {
                objectName: "rail.free.remaining"
                spacing: 3
                Accessible.role: Accessible.StaticText
                Accessible.name: remainingNumber.text + " left today"
                Text {
                    id: remainingNumber
                    objectName: "number"
                    text: MacFormat.integer(footer.workspace.freeRemaining)
                    textFormat: Text.PlainText
                    font: CVFont.mono(11.5, Font.Normal)
                    color: MacTheme.inkMuted
                }
                Text {
                    text: "left today"
                    font: CVFont.sans(11.5, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            T.AbstractButton {
                id: stack
                objectName: "rail.free.stack"
                enabled: !footer.waiting
                opacity: enabled ? 1 : 0.45
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                Accessible.role: Accessible.Button
                Accessible.name: "+ Stack"
                onClicked: {
                    footer.workspace.discoverQuery = ""
                    footer.nav.openDiscover()
                }
                contentItem: Text {
                    text: "+ Stack"
                    font: CVFont.sans(11.5, Font.Medium)
                    color: MacTheme.inkMuted
                }
                background: Item {
                    MacFocusMark {
                        shown: stack.visualFocus
                        cornerRadius: 4
                    }
                }
            }
        }
    }

    T.AbstractButton {
        id: account
        objectName: "rail.account"
        Layout.fillWidth: true
        enabled: !footer.waiting
        opacity: enabled ? 1 : 0.45
        leftPadding: 8
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.role: Accessible.Button
        Accessible.name: footer.railState.accountLabel
        onClicked: footer.railState.requestSignIn()

        contentItem: RowLayout {
            spacing: 8
            SymbolIcon {
                objectName: "rail.account.icon"
                name: footer.railState.accountEmail !== "" ? "person.crop.circle.fill" : "person.crop.circle"
                size: 16
                color: MacTheme.inkMuted
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    objectName: "rail.account.title"
                    Layout.fillWidth: true
                    text: footer.railState.accountTitle
                    textFormat: Text.PlainText
                    font: CVFont.sans(12, Font.Medium)
                    color: MacTheme.ink
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    objectName: "rail.account.subtitle"
                    Layout.fillWidth: true
                    text: footer.railState.accountSubtitle
                    textFormat: Text.PlainText
                    font: CVFont.sans(10.5, Font.Normal)
                    color: MacTheme.inkMuted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        background: Item {
            MacFocusMark {
                shown: account.visualFocus
                cornerRadius: 8
            }
        }
    }

    MacSegmented {
        objectName: "rail.theme"
        Layout.fillWidth: true
        fullWidth: true
        label: "Theme"
        options: [
            { value: "dark", title: "Dark", identifier: "appearance.dark" },
            { value: "light", title: "Light", identifier: "appearance.light" }
        ]
        // System and light both show "Light"; only dark shows "Dark".
        selection: footer.appearance.mode === "dark" ? "dark" : "light"
        onActivated: value => {
            footer.appearance.mode = value
            // The control stored the click into `selection`; follow the store again.
            selection = Qt.binding(() => footer.appearance.mode === "dark" ? "dark" : "light")
        }
    }
}

// The set-up assistant's card: "Skip for now", the page of the current step, a rule, and the
// footer with the progress dots, "Back" and the primary button. Its palette is fixed and light
// whatever the window's appearance. Escape skips and Return presses the primary button, both only
// while focus is inside the card (its host puts it above every other layer); Tab stays inside, as
// the host is a modal popup.
// The pages are made from components of this file by a Loader; Qt 6.4's Loader cannot make bound
// components, so the components reach the file's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

FocusScope {
    id: sheet

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// Sent from "Skip for now", the last step's primary button, "Add" and "Explore more ›". The
    /// host destroys the card inside the handler.
    signal finished()

    readonly property SetupState setup: setupState
    /// The two list pages grow with their content, up to 660 points.
    readonly property bool tall: setupState.step === "addFree" || setupState.step === "alreadyPay"

    function isInside(item: Item): bool {
        for (let walk = item; walk; walk = walk.parent) {
            if (walk === sheet)
                return true
        }
        return false
    }

    /// Gives focus back to the primary button when the focused control went with its page.
    function keepFocus() {
        const focused = sheet.Window.activeFocusItem
        if (!focused || focused === sheet || !sheet.isInside(focused) || !focused.visible)
            primaryButton.forceActiveFocus()
    }

    objectName: "setup.card"
    implicitWidth: 560
    implicitHeight: tall ? Math.min(660, Math.max(560, frame.implicitHeight)) : 560
    width: implicitWidth
    height: implicitHeight
    focus: true

    SetupState {
        id: setupState
        objectName: "setup.state"
        workspace: sheet.workspace
        nav: sheet.nav
        onFinished: sheet.finished()
        onStepChanged: focusCheck.restart()
    }

    // Runs once the step change has settled, when the page and the footer are the new ones.
    Timer {
        id: focusCheck
        interval: 0
        onTriggered: sheet.keepFocus()
    }

    SetupPalette {
        id: cardColours
    }

    Component.onCompleted: {
        setupState.appear()
        primaryButton.forceActiveFocus()
    }

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        sheet.finished()
    }
    Keys.onReturnPressed: (event) => {
        event.accepted = true
        setupState.next()
    }
    Keys.onEnterPressed: (event) => {
        event.accepted = true
        setupState.next()
    }

    // The shadow: black at 14 %, blurred about 32 points, 14 points down, drawn with rectangles
    // (shader effects draw nothing under the software renderer).
    Repeater {
        model: 6
        Rectangle {
            required property int index
            x: -index * 5
            y: 14 - index * 5
            width: sheet.width + index * 10
            height: sheet.height + index * 10
            radius: 20 + index * 5
            color: Qt.rgba(0, 0, 0, 0.14 / 6)
        }
    }
    Rectangle {
        objectName: "setup.cardFill"
        anchors.fill: parent
        radius: 20
        color: cardColours.cardBg
        border.width: 1
        border.color: cardColours.ruleColor
    }

    ColumnLayout {
        id: frame
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Item {
                Layout.fillWidth: true
            }
            AbstractButton {
                id: skip
                objectName: "setup.skip"
                text: "Skip for now"
                implicitWidth: implicitContentWidth + 24
                implicitHeight: 44
                padding: 0
                Accessible.role: Accessible.Button
                Accessible.name: text
                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.width: skip.visualFocus ? 2 : 0
                    border.color: cardColours.linkColor
                }
                contentItem: Text {
                    text: skip.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: CVFont.sans(13, Font.Medium)
                    color: cardColours.mutedColor
                }
                onClicked: sheet.finished()
            }
        }

        Loader {
            id: page
            objectName: "setup.page"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: page.implicitHeight
            Layout.leftMargin: 44
            Layout.rightMargin: 44
            Layout.topMargin: 8
            Layout.bottomMargin: 24
            clip: true
            sourceComponent: {
                switch (setupState.step) {
                case "freeADay": return freeADayPage
                case "addFree": return addFreePage
                case "alreadyPay": return alreadyPayPage
                case "keyStorage": return keyStoragePage
                default: return welcomePage
                }
            }
        }

        Rectangle {
            objectName: "setup.rule"
            Layout.fillWidth: true
            implicitHeight: 1
            color: cardColours.ruleColor
        }

        Item {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            implicitHeight: buttons.implicitHeight

            Row {
                objectName: "setup.dots"
                anchors.centerIn: parent
                spacing: 6
                Accessible.role: Accessible.Indicator
                Accessible.name: setupState.dotsLabel
                Repeater {
                    model: setupState.stepCount
                    Rectangle {
                        required property int index
                        width: 6
                        height: 6
                        radius: 3
                        color: index === setupState.position ? cardColours.inkColor : cardColours.ruleStrongColor
                    }
                }
            }
            RowLayout {
                id: buttons
                anchors.fill: parent
                MacButton {
                    objectName: "setup.back"
                    visible: setupState.position >= 1
                    lightScheme: true
                    kind: "outline"
                    size: "large"
                    text: "Back"
                    onClicked: setupState.back()
                }
                Item {
                    Layout.fillWidth: true
                }
                MacButton {
                    id: primaryButton
                    objectName: "setup.next"
                    focus: true
                    lightScheme: true
                    kind: "primary"
                    size: "large"
                    text: setupState.primaryTitle
                    onClicked: setupState.next()
                }
            }
        }
    }

    Component {
        id: welcomePage
        SetupWelcomePage {
            colours: cardColours
        }
    }
    Component {
        id: freeADayPage
        SetupFreeADayPage {
            colours: cardColours
        }
    }
    Component {
        id: addFreePage
        SetupAddFreePage {
            setup: setupState
            colours: cardColours
        }
    }
    Component {
        id: alreadyPayPage
        SetupAlreadyPayPage {
            setup: setupState
            colours: cardColours
        }
    }
    Component {
        id: keyStoragePage
        SetupKeyStoragePage {
            colours: cardColours
        }
    }
}

// The set-up assistant's card: "Skip for now", the page of the current step, a rule, and the
// footer with the progress dots, "Back" and the primary button. Its palette is fixed and light
// whatever the window's appearance. Focus stays inside the card; Escape skips and Return from a
// control without an action of its own presses the primary button (a focused button does its own
// action).
// The pages are made from components of this file; they are not bound components, so they reach
// the file's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

MacModalScope {
    id: sheet

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// Sent from "Skip for now", the last step's primary button, "Add" and "Explore more ›". The
    /// host destroys the card inside the handler.
    signal finished()

    readonly property SetupState setup: setupState
    /// The two list pages grow with their content, up to 660 points.
    readonly property bool tall: setupState.step === "addFree" || setupState.step === "alreadyPay"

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
        onLeadingAway: sheet.leadAway()
        onFinished: sheet.finished()
    }

    SetupPalette {
        id: cardColours
    }

    Component.onCompleted: {
        setupState.appear()
        primaryButton.forceActiveFocus()
    }

    onCancelled: sheet.finished()
    onAccepted: setupState.next()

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

        // The pages, each made once and kept while the card is open: the shown one is this item's
        // child, the others wait in the card's hidden holder. The pages not shown yet are made
        // there in the background after the card opens, so that a step change only moves two
        // pages.
        Item {
            id: page

            /// The page items by step, and the incubators of those still being made.
            property var made: ({})
            property var making: ({})
            property Item shown: null

            function componentOf(step: string): Component {
                switch (step) {
                case "freeADay": return freeADayPage
                case "addFree": return addFreePage
                case "alreadyPay": return alreadyPayPage
                case "keyStorage": return keyStoragePage
                default: return welcomePage
                }
            }

            function fit(item: Item) {
                item.width = Qt.binding(() => page.width)
                item.height = Qt.binding(() => page.height)
            }

            /// Makes `item` the shown page (`shown`) or puts it in the holder.
            function place(item: Item, shown: bool) {
                item.parent = shown ? page : waiting
            }

            function pageOf(step: string): Item {
                let item = page.made[step]
                if (item)
                    return item
                const incubator = page.making[step]
                if (incubator) {
                    incubator.forceCompletion()
                    item = incubator.object
                } else {
                    item = page.componentOf(step).createObject(page)
                }
                page.made[step] = item
                return item
            }

            function show(step: string) {
                const next = page.pageOf(step)
                for (const other in page.made) {
                    const item = page.made[other]
                    if (item !== next && item.parent === page)
                        page.place(item, false)
                }
                page.place(next, true)
                page.fit(next)
                page.shown = next
            }

            /// Starts making the pages that are neither made nor being made.
            function warm() {
                for (const step of ["welcome", "freeADay", "addFree", "alreadyPay", "keyStorage"]) {
                    if (page.made[step] || page.making[step])
                        continue
                    const incubator = page.componentOf(step).incubateObject(waiting)
                    if (!incubator)
                        continue
                    page.making[step] = incubator
                    const ready = () => {
                        if (incubator.status !== Component.Ready || page.made[step])
                            return
                        page.made[step] = incubator.object
                        page.fit(incubator.object)
                    }
                    if (incubator.status === Component.Ready)
                        ready()
                    else
                        incubator.onStatusChanged = ready
                }
            }

            objectName: "setup.page"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: page.implicitHeight
            Layout.leftMargin: 44
            Layout.rightMargin: 44
            Layout.topMargin: 8
            Layout.bottomMargin: 24
            implicitHeight: page.shown ? page.shown.implicitHeight : 0
            clip: true

            Connections {
                target: setupState
                function onStepChanged() {
                    page.show(setupState.step)
                }
            }
            Component.onCompleted: {
                page.show(setupState.step)
                page.warm()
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

    // The pages not shown. It comes after the shown page in the card's children, so that a search
    // of the card by name meets the shown page's controls first.
    Item {
        id: waiting
        visible: false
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
